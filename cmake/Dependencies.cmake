# Third-party dependencies, all from the distribution's packages.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

if(NOT VH_CROSS_CORE)
  find_package(PkgConfig REQUIRED)
  find_package(CURL REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(LibArchive REQUIRED)
  # Joining separate picture and sound streams into one MP4 (download/remux).
  pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
endif()

if(VH_BUILD_GUI)
  # Network and HttpServer: the service's HTTP API (src/serve).
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network HttpServer Test)
  # The workers' shared queue on Redis (src/serve).
  pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
  qt_standard_project_setup()
endif()

if(VH_BUILD_TESTS)
  find_package(GTest REQUIRED)
  if(NOT VH_CROSS_CORE)
    find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  endif()
endif()
