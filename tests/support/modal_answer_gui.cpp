#include "support/modal_answer_gui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace testsupport {
namespace {

void poll(std::shared_ptr<std::function<void(QWidget*)>> answer,
          std::shared_ptr<QElapsedTimer> clock, int timeoutMs, std::weak_ptr<void> owner,
          bool owned)
{
    if (owned && owner.expired())
        return;
    if (QWidget* modal = QApplication::activeModalWidget()) {
        (*answer)(modal);
        return;
    }
    if (clock->elapsed() > timeoutMs) {
        return;
    }
    QTimer::singleShot(10, [=] { poll(answer, clock, timeoutMs, owner, owned); });
}

} // namespace

void whenModalOpens(std::function<void(QWidget*)> answer, int timeoutMs, std::weak_ptr<void> owner)
{
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(answer));
    // An empty owner is none (neither orders before the other); a given one may be gone
    // before the first look.
    const std::weak_ptr<void> none;
    const bool owned = owner.owner_before(none) || none.owner_before(owner);
    QTimer::singleShot(0, [=] { poll(shared, clock, timeoutMs, owner, owned); });
}

void answerNextMessageBox(QMessageBox::StandardButton button, SeenMessageBox* seen)
{
    whenModalOpens(
        [button, seen](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr) {
                modal->close();
                return;
            }
            seen->shown = true;
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->icon = box->icon();
            seen->buttons = box->standardButtons();
            if (QAbstractButton* b = box->button(button)) {
                b->click();
            } else {
                box->reject();
            }
        },
        5000, seen->alive);
}

} // namespace testsupport
