#include "halvo/html/halvo_pdf_writer.hpp"

#include <QFile>
#include <QWebEngineScript>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QWebEngineLoadingInfo>

#include <QCoroFuture>

#include <cmath>

#include "halvo/html/halvo_web_view.hpp"

namespace {

const QString notWritten = QStringLiteral("the PDF was not written");

// Chromium lays pages out at 96 CSS pixels to the inch; PDFs count 72 points.
constexpr double kPointsPerPixel = 72.0 / 96.0;

// The width of the off-screen view, and so of a one-page PDF's page.
constexpr int kViewWidth = 800;

// The height of the laid-out content in CSS pixels, read in a script world of
// the writer's own: the page's scripts stay off. A one-pixel marker put after
// the body's content for the moment of measuring ends below the last margin;
// the body's own bottom margin follows it. Two pixels more absorb rounding in
// the print layout. The document's own height is not used: it is never less
// than the view's (a page without a doctype stretches to it); nor is the size
// the view reports, which comes with a drawn frame and may still show an
// earlier part of the page.
const QString kMeasure = QStringLiteral(
    "(() => { const body = document.body; if (!body) return 0;"
    " const marker = document.createElement('div'); marker.style.cssText = 'clear:both;height:1px';"
    " body.appendChild(marker);"
    " const end = marker.getBoundingClientRect().bottom + window.scrollY;"
    " marker.remove();"
    " return Math.ceil(end + parseFloat(getComputedStyle(body).marginBottom)) + 2; })()");

}  // namespace

HalvoPDFWriter::HalvoPDFWriter(HalvoRemote remote, QString policy, HalvoPaper paper, double margin,
                               HalvoPages pages, QObject* parent)
    : QObject(parent), remote_(remote), policy_(std::move(policy)), paper_(paper), margin_(margin), pages_(pages) {}

HalvoPDFWriter::~HalvoPDFWriter() {
  for (Job& job : jobs_) {
    job.done->addResult(HalvoResult<QString>(HalvoError::failed(notWritten)));
    job.done->finish();
  }
}

QCoro::Task<HalvoResult<QString>> HalvoPDFWriter::write(QString html, QString path) {
  QFuture<HalvoResult<QString>> done = queue(std::move(html), std::move(path));
  co_return co_await done;
}

QFuture<HalvoResult<QString>> HalvoPDFWriter::queue(QString html, QString path) {
  auto done = std::make_shared<QPromise<HalvoResult<QString>>>();
  done->start();
  QFuture<HalvoResult<QString>> future = done->future();
  jobs_.push_back({++numbered_, std::move(html), std::move(path), std::move(done)});
  if (stage_ == Stage::Idle) startNext();
  return future;
}

QPageLayout HalvoPDFWriter::paginatedLayout() const {
  return QPageLayout(pageSize(paper_), QPageLayout::Portrait, QMarginsF(margin_, margin_, margin_, margin_),
                     QPageLayout::Millimeter);
}

QPageLayout HalvoPDFWriter::onePageLayout(double height) const {
  const QSizeF points(std::ceil(kViewWidth * kPointsPerPixel), std::ceil(std::max(height, 1.0) * kPointsPerPixel));
  return QPageLayout(QPageSize(points, QPageSize::Point, {}, QPageSize::ExactMatch), QPageLayout::Portrait,
                     QMarginsF());
}

void HalvoPDFWriter::makeView() {
  view_ = std::make_unique<HalvoWebView>(HalvoNavigationRole::OwnLoadsOnly);
  // Rendered, so that the page is laid out and measured, but never on a screen.
  view_->setAttribute(Qt::WA_DontShowOnScreen);
  view_->show();
  connect(view_->webPage(), &QWebEnginePage::loadingChanged, this, &HalvoPDFWriter::loaded);
  connect(view_->webPage(), &QWebEnginePage::urlChanged, this, &HalvoPDFWriter::addressChanged);
}

void HalvoPDFWriter::startNext() {
  if (jobs_.empty()) return;
  if (!view_) makeView();
  stage_ = Stage::Loading;
  address_ = view_->showPage(HalvoHTML::withPolicy(jobs_.front().html, policy_, remote_));
}

// Only the first end of the current page's own load counts: a refused
// refresh of the page reports a load of the same address that ends later.
void HalvoPDFWriter::loaded(const QWebEngineLoadingInfo& info) {
  if (stage_ != Stage::Loading || info.url() != address_) return;
  const quint64 number = jobs_.front().number;
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
      return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      stage_ = Stage::Printing;
      if (pages_ == HalvoPages::Paginated) {
        print(number, paginatedLayout());
      } else {
        measure(number);
      }
      return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
      break;
  }
  const QString reason = info.errorString();
  finish(number, HalvoError::failed(reason.isEmpty() ? QStringLiteral("the page did not load") : reason));
}

// A page that went elsewhere after its load is no longer the one to print.
void HalvoPDFWriter::addressChanged(const QUrl& url) {
  if (stage_ != Stage::Printing || url == address_) return;
  finish(jobs_.front().number, HalvoError::failed(QStringLiteral("the page left its address before it was written")));
}

void HalvoPDFWriter::measure(quint64 number) {
  QPointer<HalvoPDFWriter> self(this);
  view_->webPage()->runJavaScript(kMeasure, QWebEngineScript::ApplicationWorld, [self, number](const QVariant& height) {
    if (!self || !self->current(number)) return;
    if (!height.canConvert<double>()) return self->finish(number, HalvoError::failed(notWritten));
    self->print(number, self->onePageLayout(height.toDouble()));
  });
}

void HalvoPDFWriter::print(quint64 number, const QPageLayout& layout) {
  // A paginated write leaves no earlier file behind when it fails.
  if (pages_ == HalvoPages::Paginated) QFile::remove(jobs_.front().path);
  QPointer<HalvoPDFWriter> self(this);
  view_->webPage()->printToPdf(
      [self, number](const QByteArray& pdf) {
        if (self) self->printed(number, pdf);
      },
      layout);
}

// Written whole or not at all: the file appears under its name only once complete.
void HalvoPDFWriter::printed(quint64 number, const QByteArray& pdf) {
  if (!current(number)) return;
  if (pdf.isEmpty()) return finish(number, HalvoError::failed(notWritten));
  const QString& path = jobs_.front().path;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit()) {
    return finish(number, HalvoError::failed(QStringLiteral("cannot write %1: %2").arg(path, file.errorString())));
  }
  finish(number, path);
}

bool HalvoPDFWriter::current(quint64 number) const {
  return stage_ != Stage::Idle && !jobs_.empty() && jobs_.front().number == number;
}

void HalvoPDFWriter::finish(quint64 number, HalvoResult<QString> result) {
  if (!current(number)) return;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  stage_ = Stage::Idle;
  address_.clear();
  job.done->addResult(std::move(result));
  job.done->finish();
  startNext();
}
