#!/usr/bin/env python3
"""The layer rules hold against planted faults.

  check_layers_test.py plants SRC CHECK-COMMAND...
      plants one fault at a time into a copy of SRC and expects the check to fail naming it;
      allowed includes and constants planted the same way leave its findings as they were.
  check_layers_test.py compiles COMPILE-COMMANDS
      compiles one-line files with the flags of a library from the build: an include of a
      layer above does not compile, one of the library's own layer or of a layer below does.
"""
import json
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile

# (file in src/, the line planted into it, what the fault names)
FAULTS = [
    ("download/planted.cpp", '#include "gui/toast_ui.h"', "gui/toast_ui.h"),
    ("download/output_layout.cpp", '#include "../gui/toast_ui.h"', "../gui/toast_ui.h"),
    ("browser/planted.cpp", '#include "../history/history_store.h"', "../history/history_store.h"),
    ("gui/planted.cpp", '#include "main_window/Unit_main.h"', "main_window/Unit_main.h"),
    ("gui/planted.cpp", '#include "../gui/main_window/Unit_main.h"', "main_window/Unit_main.h"),
    ("platform/planted.cpp", '#include "../../tests/support/temp_dir.h"', "outside src/"),
    ("resolve/planted.cpp", "#include <qglobal.h>", "qglobal.h"),
    ("resolve/planted.cpp", "#include <QtCore/QString>", "QtCore/QString"),
    ("session/planted.cpp", "#include <QWidget>", "QWidget"),
    ("session/planted.cpp", "#include <QtWidgets/QWidget>", "QtWidgets/QWidget"),
    ("session/planted.cpp", '#include "gui/toast_ui.h"', "gui/toast_ui.h"),
    ("app/command_line.cpp", '#include "gui/main_window/Unit_main.h"', "gui/main_window/Unit_main.h"),
    ("app/planted.cpp", '#include "../gui/toast_ui.h"', "../gui/toast_ui.h"),
    ("serve/planted.cpp", '#include "gui/toast_ui.h"', "gui/toast_ui.h"),
    ("serve/planted.cpp", "#include <QtWidgets/QWidget>", "QtWidgets/QWidget"),
    ("serve/planted.cpp", "#include <QtGui/QImage>", "QtGui/QImage"),
    ("session/planted.cpp", '#include "serve/api_server.h"', "serve/api_server.h"),
    ("resolve/planted.h", "extern int counter;", "counter"),
    ("download/planted.cpp", "namespace download {\nextern std::string lastTitle;\n}", "lastTitle"),
    ("resolve/planted.h", "inline int hits = 0;", "hits"),
]
# (file in src/, the line planted into it): each within the rules.
ALLOWED = [
    ("session/planted.cpp", "#include <QString>"),
    ("session/planted.cpp", "#include <QtCore/QTimer>"),
    ("session/planted.cpp", '#include "download/batch_driver.h"'),
    ("gui/main_window/planted.cpp", '#include "../toast_ui.h"'),
    ("app/main.cpp", '#include "gui/main_window/Unit_main.h"'),
    ("app/planted.cpp", '#include "session/planted.h"'),
    ("app/planted.cpp", '#include "serve/planted.h"'),
    ("serve/planted.cpp", '#include "session/batch_run.h"'),
    ("serve/planted.cpp", "#include <QtHttpServer/QAbstractHttpServer>"),
    ("serve/planted.cpp", "#include <QtNetwork/QTcpSocket>"),
    ("serve/planted.cpp", "#include <QTimer>"),
    ("resolve/planted.cpp", "#include <queue>"),
    ("resolve/planted.h", "extern const char* const kName;\ninline constexpr int kLimit = 1;"),
    ("settings/planted.h", "extern int counter;"),
]


def plant(src, rel, text):
    """Adds text at the end of the file (made when missing), so that no line moves."""
    path = src / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    before = path.read_text(encoding="utf-8") if path.exists() else None
    path.write_text((before or "") + text + "\n", encoding="utf-8")
    return lambda: path.write_text(before, encoding="utf-8") if before is not None else path.unlink()


def run_check(command, src):
    result = subprocess.run(command + [str(src)], capture_output=True, text=True)
    return result.returncode, {line for line in result.stdout.splitlines() if ":" in line
                               and not line.startswith("check-layers:")}


def plants(src, command):
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        copy = pathlib.Path(tmp) / "src"
        shutil.copytree(src, copy)
        _, baseline = run_check(command, copy)
        for rel, text, names in FAULTS:
            undo = plant(copy, rel, text)
            code, found = run_check(command, copy)
            undo()
            new = found - baseline
            if code == 0 or not any(str(copy / rel) in f and names in f for f in new):
                failures.append(f"{text!r} in {rel}: not found (exit {code}, new: {sorted(new)})")
        for rel, text in ALLOWED:
            undo = plant(copy, rel, text)
            _, found = run_check(command, copy)
            undo()
            if found - baseline:
                failures.append(f"{text!r} in {rel}: faulted: {sorted(found - baseline)}")
    return failures


# (a source of the library whose flags are taken, the header included, whether it compiles)
COMPILES = [
    ("src/download/output_layout.cpp", "gui/toast_ui.h", False),
    ("src/download/output_layout.cpp", "download/item_download.h", True),
    ("src/download/output_layout.cpp", "history/history_store.h", True),
    ("src/browser/response_capture.cpp", "history/history_store.h", False),
    ("src/browser/response_capture.cpp", "base/myfuns.h", True),
    ("src/gui/toast_ui.cpp", "gui/main_window/Unit_main.h", False),
    ("src/gui/toast_ui.cpp", "gui/flat_button_ui.h", True),
]


def syntax_only(entry, source):
    """The entry's compile command turned into a syntax check of another source."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for arg in args:
        if skip or arg in ("-c", "-MD", "-MMD"):
            skip = False
        elif arg in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
        elif pathlib.Path(entry["directory"], arg).resolve() != pathlib.Path(entry["file"]).resolve():
            out.append(arg)
    return out + ["-fsyntax-only", str(source)]


def compiles(compile_commands):
    entries = {pathlib.Path(e["file"]).resolve().as_posix(): e
               for e in json.loads(pathlib.Path(compile_commands).read_text())}
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        source = pathlib.Path(tmp) / "planted.cpp"
        for library_source, header, expected in COMPILES:
            entry = next(e for f, e in entries.items() if f.endswith("/" + library_source))
            source.write_text(f'#include "{header}"\n')
            result = subprocess.run(syntax_only(entry, source), cwd=entry["directory"],
                                    capture_output=True, text=True)
            ok = result.returncode == 0
            if ok != expected or (not ok and header not in result.stderr):
                failures.append(f"{header} with the flags of {library_source}: "
                                f"{'compiles' if ok else 'fails'}\n{result.stderr[:2000]}")
    return failures


def main():
    mode, *rest = sys.argv[1:]
    failures = plants(pathlib.Path(rest[0]), rest[1:]) if mode == "plants" else compiles(rest[0])
    for failure in failures:
        print(failure)
    print(f"{len(failures)} case(s) failed" if failures else "every case as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
