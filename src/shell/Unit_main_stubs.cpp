// Placeholders for main-window methods whose subsystem has not filled them in yet, so that
// the program links. Each subsystem deletes a placeholder here when it implements the
// method in its own Unit_main_<subsystem>.cpp.

#include "shell/Unit_main.h"

// --- browser ---
void TForm_main::initCaptureState() {}
void TForm_main::releaseCaptureState() {}
bool TForm_main::browserHasWindow() const
{
    return false;
}
void TForm_main::closeBrowserForShutdown() {}
void TForm_main::Timer_chromeTimer() {}
void TForm_main::BrowserCreatedMsg() {}
void TForm_main::BrowserDestroyMsg() {}
void TForm_main::StreamCopyCompleteMsg() {}
void TForm_main::gotourl(const std::string&) {}
void TForm_main::cnbtn_browserClick() {}
void TForm_main::edit_urlKeyPress() {}
void TForm_main::CnButton14Click() {}
void TForm_main::CnButton15Click() {}
void TForm_main::CnButton12Click() {}

// --- download ---
void TForm_main::but_doClick() {}
void TForm_main::but_stopClick() {}
