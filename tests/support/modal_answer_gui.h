#pragma once

// Answering modal dialogs in widget tests: a modal dialog runs its own event loop, so the
// answer has to be armed before the code that opens it runs.

#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace testsupport {

// Waits (polling with single-shot timers) for an active modal widget and calls `answer`
// with it once. Gives up after `timeoutMs`, or once `owner` (when given) is gone, so that an
// answer no box took does not reach into the next test.
void whenModalOpens(std::function<void(QWidget*)> answer, int timeoutMs = 5000,
                    std::weak_ptr<void> owner = {});

// What a message box showed, filled in once it has been answered.
struct SeenMessageBox
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // An armed answer gives up when its record is gone.
    std::shared_ptr<void> alive = std::make_shared<int>(0);
};

// Answers the next message box with `button` and records what it showed into `seen`, which
// must outlive the box.
void answerNextMessageBox(QMessageBox::StandardButton button, SeenMessageBox* seen);

} // namespace testsupport
