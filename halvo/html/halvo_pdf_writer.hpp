#pragma once
// Writes HTML strings to PDF files, rendered off screen under a
// content-security policy with scripts off.

#include <QFuture>
#include <QObject>
#include <QPageLayout>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <deque>
#include <memory>

#include "halvo/client/halvo_error.hpp"
#include "halvo/html/halvo_html.hpp"
#include "halvo/html/halvo_paper.hpp"

class QWebEngineLoadingInfo;
template <class T>
class QPromise;

// One long page as tall as the content, or pages of a paper with margins.
enum class HalvoPages { Paginated, OnePage };

// Renders pages in an off-screen web view made on first use and kept, and
// writes them to PDF files. Writes are done one after another in the order
// asked for; each ends before the next starts, and a failed one does not stop
// the next. A write that produced no PDF fails with "the PDF was not written";
// a page that did not load fails with the engine's reason. Lives on the main
// thread.
//
// Each write has a number, and everything the engine reports back is taken
// for the write it was asked for, never for whichever write is current when
// it arrives: a load counts only when it is the load of the write's own page
// (each page is served at an address of its own), the measured height and
// the printed PDF carry the number of the write that asked for them, and
// anything for a write that has ended is dropped. The page's only navigation
// is its own load (a refresh it asks for becomes a refused refresh of
// itself); should it still leave its address while it is written, the write
// fails, so a PDF never holds another page than its write's.
class HalvoPDFWriter : public QObject {
  Q_OBJECT
 public:
  // margin is in millimetres and applies to all four sides of a paginated PDF.
  HalvoPDFWriter(HalvoRemote remote, QString policy, HalvoPaper paper, double margin, HalvoPages pages,
                 QObject* parent = nullptr);
  // Writes still waiting fail with "the PDF was not written".
  ~HalvoPDFWriter() override;

  // Writes the html to a PDF file at path; the result is the path.
  QCoro::Task<HalvoResult<QString>> write(QString html, QString path);
  // The same as a future, for callers that are not coroutines.
  QFuture<HalvoResult<QString>> queue(QString html, QString path);

  // The layout of the pages of a paginated PDF.
  QPageLayout paginatedLayout() const;

 private:
  struct Job {
    quint64 number;
    QString html;
    QString path;
    std::shared_ptr<QPromise<HalvoResult<QString>>> done;
  };
  // How far the current write has got.
  enum class Stage { Idle, Loading, Printing };

  void makeView();
  void startNext();
  void loaded(const QWebEngineLoadingInfo& info);
  void addressChanged(const QUrl& url);
  void measure(quint64 number);
  void print(quint64 number, const QPageLayout& layout);
  void printed(quint64 number, const QByteArray& pdf);
  // Whether the write numbered so is the current one.
  bool current(quint64 number) const;
  void finish(quint64 number, HalvoResult<QString> result);
  // One page as wide as the view and `height` CSS pixels tall, without margins.
  QPageLayout onePageLayout(double height) const;

  HalvoRemote remote_;
  QString policy_;
  HalvoPaper paper_;
  double margin_;
  HalvoPages pages_;
  std::unique_ptr<HalvoWebView> view_;
  std::deque<Job> jobs_;
  quint64 numbered_ = 0;  // the number of the last write asked for
  Stage stage_ = Stage::Idle;
  QUrl address_;  // where the current write's page is served
};
