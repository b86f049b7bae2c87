/*
 * Looks a numbered notice up, asks it through the prompt service unless it was silenced, and
 * stores a ticked checkbox as the new silence.
 */
#include "editor/core/ui/notice.h"

#include "editor/core/core/notices.h"

#include "platform/ui/prompt.h"

namespace pennwick {

int ShowNotice(int number, QWidget* parent) {
    namespace ui = talvern::ui;
    const std::optional<Notice> notice = NoticeFor(number);
    if (!notice) return 2;
    // A silenced notice counts as agreed to, so the caller goes ahead as if OK had been pressed,
    // even where the notice offers Cancel.
    if (NoticeSilenced(*notice)) return 1;
    ui::Prompt p;
    p.caption = QString::fromUtf8(notice->caption);
    p.text = QString::fromUtf8(notice->text);
    p.icon = ui::Icon::information;
    p.buttons = notice->cancel ? ui::Buttons::okCancel : ui::Buttons::ok;
    p.defaultButton = ui::Answer::ok;
    p.checkText = QStringLiteral("Don't show this message again");
    p.checked = notice->ticked;
    const ui::Reply reply = ui::ask(p, parent);
    // Whichever button closed it, a ticked box silences the notice.
    if (reply.checked) SilenceNotice(*notice);
    return reply.answer == ui::Answer::cancel ? 2 : 1;
}

}  // namespace pennwick
