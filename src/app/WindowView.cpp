/*
 * Carries the workflow's stage-view calls from the chain's thread to the form's thread. Plain
 * updates are queued with copies of their data and return at once. The warning and error boxes use
 * a blocking queued call, so the chain waits for the answer and the text can be captured by
 * reference. Both progress bars keep their figures locally and queue only some of them.
 */
#include "app/WindowView.h"

#include <QMetaObject>

#include "app/FormTarnwick.h"
#include "import/WorkList.h"

namespace tarnwick::app {

namespace {

constexpr auto kProgressPause = std::chrono::milliseconds(40);

// Runs `call` on the window's thread, after what was handed on before it.
template <typename Call>
void Post(TFormTarnwick& form, Call&& call) {
    // Queued calls to one receiver run in the order they were posted, which ItemChanged relies on.
    QMetaObject::invokeMethod(&form, std::forward<Call>(call), Qt::QueuedConnection);
}

}  // namespace

TWindowView::TWindowView(TFormTarnwick& form)
    : form_(form), fileBar_(form, form.ProgressBar1Widget), billBar_(form, form.ProgressBar2Widget) {}

void TWindowView::WorkListBuilt(const import::TWorkList& list) {
    Post(form_, [form = &form_, items = list.Items()] { form->ShowWorkList(items); });
}

void TWindowView::ItemChanged(const import::TWorkList& list, int row) {
    // A row reached carries the figures of the file before it: they are shown complete first.
    fileBar_.Post();
    billBar_.Post();
    Post(form_, [form = &form_, item = list.Item(row)] { form->ShowItem(item); });
}

void TWindowView::AppendMemo1(const std::string& line) {
    Post(form_, [form = &form_, line] { form->ShowMemo1Line(line); });
}

void TWindowView::SetCaption(const std::string& caption) {
    Post(form_, [form = &form_, caption] { form->setWindowTitle(QString::fromStdString(caption)); });
}

void TWindowView::ShowWarning(const std::string& text) {
    // Flushed first so the bars are current while the box waits; Qt's blocking call must come from
    // a thread other than the form's.
    Flush();
    QMetaObject::invokeMethod(&form_, [this, &text] { form_.Present(TFormTarnwick::TBox::Warning, text); },
                              Qt::BlockingQueuedConnection);
}

void TWindowView::ShowError(const std::string& text) {
    Flush();
    QMetaObject::invokeMethod(&form_, [this, &text] { form_.Present(TFormTarnwick::TBox::Error, text); },
                              Qt::BlockingQueuedConnection);
}

void TWindowView::CloseWindow() {
    Post(form_, [form = &form_] { form->closeAfterChain_ = true; });
}

void TWindowView::WaitingForDownload(bool waiting) {
    Post(form_, [form = &form_, waiting] { form->ShowDownloadWait(waiting); });
}

void TWindowView::Flush() {
    fileBar_.Post();
    billBar_.Post();
}

void TWindowView::TPostedBar::SetMax(int max) {
    model_.SetMax(max);
    Post();
}

void TWindowView::TPostedBar::SetPosition(int position) {
    model_.SetPosition(position);
    held_ = true;
    const auto now = std::chrono::steady_clock::now();
    // Posts when the bar is full or 40 ms have passed since the last post: if positions 1 to 1000
    // of 1000 all come within 10 ms of a post, only 1000 is posted.
    if (position >= model_.Max() || now - posted_ >= kProgressPause) Post();
}

void TWindowView::TPostedBar::Post() {
    posted_ = std::chrono::steady_clock::now();
    held_ = false;
    app::Post(form_, [form = &form_, bar = bar_, max = model_.Max(), position = model_.Position()] {
        form->ShowProgress(bar, max, position);
    });
}

}  // namespace tarnwick::app
