#pragma once
// Writes HTML strings to PDF files, rendered off screen under a
// content-security policy with scripts off.

#include <QFuture>
#include <QObject>
#include <QPageLayout>
#include <QString>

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
    QString html;
    QString path;
    std::shared_ptr<QPromise<HalvoResult<QString>>> done;
  };

  void startNext();
  void loaded(const QWebEngineLoadingInfo& info);
  void measure();
  void print(const QPageLayout& layout);
  void printed(const QByteArray& pdf);
  void finish(HalvoResult<QString> result);
  // One page as wide as the view and `height` CSS pixels tall, without margins.
  QPageLayout onePageLayout(double height) const;

  HalvoRemote remote_;
  QString policy_;
  HalvoPaper paper_;
  double margin_;
  HalvoPages pages_;
  std::unique_ptr<HalvoWebView> view_;
  std::deque<Job> jobs_;
  bool busy_ = false;
};
