/*
 * Writes real PDFs through HalvoPDFWriter and reads them back with poppler's command-line tools,
 * so the checks are on the finished file: its page count, page size, text and where the words
 * stand. A test queues html, waits in finished for the future, then hands the path to pdfInfo,
 * pdfText or firstWordCorner. The writer works while the test waits, so a result must be waited
 * for before its file is read. Files go to a temporary directory of the test's own, and a small
 * local server shows whether anything was asked of the network.
 */
#include "halvo/html/halvo_pdf_writer.hpp"

#include <gtest/gtest.h>

#include <QFutureWatcher>
#include <QHostAddress>
#include <QPointF>
#include <QSizeF>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <optional>
#include <vector>

#include "halvo/base/process.hpp"
#include "halvo/testing/qt/qt_eventually.hpp"

namespace {

using halvo::testing::qtEventually;

// What poppler reads back from a PDF.
struct PdfInfo {
  // Stays 0 when the output has no "Pages:" line, which fails each check of the page count.
  int pages = 0;
  QString pageSize;  // "595.28 x 841.89 pts (A4)", as pdfinfo writes it
  QSizeF size;       // the first page's, in points
};

// Runs a poppler tool from /usr/bin and gives its standard output. A failed run is recorded with
// the tool's error text but does not end the test, so callers may get empty output and must cope
// with it.
std::string runPoppler(const std::string& program, std::vector<std::string> args) {
  halvo::SpawnOptions options;
  options.path = "/usr/bin/" + program;
  options.args = std::move(args);
  halvo::RunOutput output = halvo::run(options, halvo::Collect::Separate);
  EXPECT_TRUE(output.status) << program << ": " << output.err;
  return output.out;
}

PdfInfo pdfInfo(const QString& path) {
  PdfInfo info;
  const QString text = QString::fromStdString(runPoppler("pdfinfo", {path.toStdString()}));
  for (const QString& line : text.split(u'\n')) {
    // Six characters are "Pages:" itself; the padding after it is trimmed before the number is
    // read.
    if (line.startsWith(QStringLiteral("Pages:"))) info.pages = line.mid(6).trimmed().toInt();
    if (line.startsWith(QStringLiteral("Page size:"))) {
      info.pageSize = line.mid(10).trimmed();
      // "595.28 x 841.89 pts (A4)" splits into 595.28, x, 841.89, pts and (A4), so the width is
      // part 0 and the height part 2. With fewer than three parts the size is left unset.
      const QStringList parts = info.pageSize.split(u' ');
      if (parts.size() >= 3) info.size = QSizeF(parts[0].toDouble(), parts[2].toDouble());
    }
  }
  return info;
}

QString pdfText(const QString& path) {
  // UTF-8 is asked for so that words such as "Grüße" compare equal, and the last "-" sends the
  // text to standard output instead of a file.
  return QString::fromStdString(runPoppler("pdftotext", {"-enc", "UTF-8", path.toStdString(), "-"}));
}

// The smallest left and top edges of any word on the first page, in points.
QPointF firstWordCorner(const QString& path) {
  // With -bbox the tool writes one word element per word with its edges as attributes; -f 1 -l 1
  // keeps it to the first page.
  const QString html = QString::fromStdString(runPoppler("pdftotext", {"-bbox", "-f", "1", "-l", "1", path.toStdString(), "-"}));
  // Starts far beyond any page so that the first word replaces it. A page without words keeps 1e9,
  // which the check of the latest left edge then fails.
  QPointF corner(1e9, 1e9);
  for (const QString& line : html.split(u'\n')) {
    if (!line.trimmed().startsWith(QStringLiteral("<word"))) continue;
    auto attribute = [&](const QString& name) {
      // Skips the name, the equals sign and the opening quote: for xMin="72.0" the value starts 4
      // + 2 characters after the name was found, and runs to the next quote.
      const qsizetype at = line.indexOf(name + QStringLiteral("=\"")) + name.size() + 2;
      return line.mid(at, line.indexOf(u'"', at) - at).toDouble();
    };
    // The two minimums are taken apart, so the corner may join the left edge of one word with the
    // top edge of another.
    corner.setX(std::min(corner.x(), attribute(QStringLiteral("xMin"))));
    corner.setY(std::min(corner.y(), attribute(QStringLiteral("yMin"))));
  }
  return corner;
}

// Waits for a write and gives its result.
HalvoResult<QString> finished(const QFuture<HalvoResult<QString>>& future) {
  EXPECT_TRUE(qtEventually([&] { return future.isFinished(); }));
  // QFuture::result would block on an unfinished future, and the engine could not report back on a
  // blocked thread, so a write that never ends becomes a failed result instead.
  return future.isFinished() ? future.result() : HalvoResult<QString>(HalvoError::failed(QStringLiteral("unfinished")));
}

// Numbers the paragraphs from 0 and puts last after them, as a mark that shows the end of the page
// was written too.
QString paragraphs(int count, const QString& last = {}) {
  QString html;
  for (int i = 0; i < count; ++i) html += QStringLiteral("<p>Paragraph number %1 of the page.</p>").arg(i);
  return html + last;
}

// GoogleTest makes a new fixture for each test, so each has its own directory, removed with the
// fixture.
class HalvoPdfWriterTest : public ::testing::Test {
 protected:
  QString file(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

TEST_F(HalvoPdfWriterTest, PaginatesOnThePaperWithMarginsInMillimetres) {
  struct Row {
    HalvoPaper paper;
    double margin;
    QSizeF size;     // in points
    double minEdge;  // where the first word may start at the earliest, in points
    double maxEdge;  // and at the latest
  };
  // 25.4 mm is one inch, 72 points, and 50.8 mm is 144. The latest edge is 28 points further in,
  // or 30 without a margin, which leaves room for the body's own default margin.
  const Row rows[] = {
      {HalvoPaper::A4, 25.4, QSizeF(595.28, 841.89), 72, 100},
      {HalvoPaper::Letter, 25.4, QSizeF(612, 792), 72, 100},
      {HalvoPaper::A4, 0, QSizeF(595.28, 841.89), 0, 30},
      {HalvoPaper::Letter, 50.8, QSizeF(612, 792), 144, 172},
  };
  for (const Row& row : rows) {
    // Paper and margin are fixed when a writer is made, so each row needs a new one.
    HalvoPDFWriter writer(HalvoRemote::Off, HalvoHTML::policy, row.paper, row.margin, HalvoPages::Paginated);
    const QString path = file(QStringLiteral("paged.pdf"));
    // Two hundred paragraphs overflow one page on either paper, and the last one checks that
    // letters outside ASCII survive the way into the PDF.
    const HalvoResult<QString> written = finished(writer.queue(paragraphs(200, QStringLiteral("<p>Grüße am Ende</p>")), path));
    ASSERT_TRUE(written) << written.error().description().toStdString();
    EXPECT_EQ(*written, path);
    const PdfInfo info = pdfInfo(path);
    EXPECT_GT(info.pages, 1) << row.margin;
    // The engine sizes pages in 1/300 inch, so A4 comes out within half a point.
    EXPECT_NEAR(info.size.width(), row.size.width(), 0.5) << info.pageSize.toStdString();
    EXPECT_NEAR(info.size.height(), row.size.height(), 0.5) << info.pageSize.toStdString();
    EXPECT_TRUE(pdfText(path).contains(QStringLiteral("Grüße am Ende"))) << row.margin;
    const QPointF corner = firstWordCorner(path);
    EXPECT_GE(corner.x(), row.minEdge) << info.pageSize.toStdString() << " margin " << row.margin;
    EXPECT_LE(corner.x(), row.maxEdge) << info.pageSize.toStdString() << " margin " << row.margin;
    // Held to the earliest place only, as the paragraph's own top margin comes on top of the
    // page's.
    EXPECT_GE(corner.y(), row.minEdge) << info.pageSize.toStdString() << " margin " << row.margin;
  }
}

TEST_F(HalvoPdfWriterTest, WritesOnePageAsTallAsTheContent) {
  // The paper and the margin of 10 have no effect here: a one-page layout takes its width from the
  // view and has no margins.
  HalvoPDFWriter writer(HalvoRemote::Off, HalvoHTML::policy, HalvoPaper::A4, 10, HalvoPages::OnePage);
  const QString path = file(QStringLiteral("long.pdf"));
  const HalvoResult<QString> written = finished(writer.queue(paragraphs(300, QStringLiteral("<p>THE-END</p>")), path));
  ASSERT_TRUE(written) << written.error().description().toStdString();
  const PdfInfo info = pdfInfo(path);
  EXPECT_EQ(info.pages, 1);
  // The view is 800 CSS pixels wide, and at 72/96 points to the pixel that makes 600 points.
  EXPECT_NEAR(info.size.width(), 600, 1) << info.pageSize.toStdString();
  // More than 2525.67 points, which a page cut at the paper's height could not reach.
  EXPECT_GT(info.size.height(), 3 * 841.89) << info.pageSize.toStdString();
  const QString text = pdfText(path);
  EXPECT_TRUE(text.contains(QStringLiteral("Paragraph number 0 "))) << text.left(200).toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("THE-END")));
}

TEST_F(HalvoPdfWriterTest, WritesAPageOverTwoMegabytes) {
  HalvoPDFWriter writer(HalvoRemote::Off, HalvoHTML::policy, HalvoPaper::A4, 10, HalvoPages::Paginated);
  // The filler is not displayed, so it makes the html large without adding pages. THE-END stands
  // after it and is lost if the page arrives cut short.
  const QString html = QStringLiteral("<p>THE-START</p><div style=\"display:none\">") + QString(2'200'000, u'x') +
                       QStringLiteral("</div><p>THE-END</p>");
  // Each x is one byte in UTF-8, so 2,200,000 of them exceed the 2,097,152 bytes checked for here.
  ASSERT_GT(html.toUtf8().size(), 2 * 1024 * 1024);
  const QString path = file(QStringLiteral("big.pdf"));
  const HalvoResult<QString> written = finished(writer.queue(html, path));
  ASSERT_TRUE(written) << written.error().description().toStdString();
  const QString text = pdfText(path);
  EXPECT_TRUE(text.contains(QStringLiteral("THE-START")));
  EXPECT_TRUE(text.contains(QStringLiteral("THE-END")));
}

TEST_F(HalvoPdfWriterTest, ScriptsDoNotRunEvenWhereThePolicyAllowsThem) {
  // This policy permits inline scripts, so it cannot be what stops the one below; the view's own
  // setting has to.
  HalvoPDFWriter writer(HalvoRemote::Off, QStringLiteral("script-src 'unsafe-inline'"), HalvoPaper::A4, 10,
                        HalvoPages::Paginated);
  const QString path = file(QStringLiteral("script.pdf"));
  const HalvoResult<QString> written = finished(writer.queue(
      QStringLiteral("<p id=\"p\">AS-WRITTEN</p><script>document.getElementById('p').textContent = "
                     "'CHANGED-BY-SCRIPT';</script>"),
      path));
  ASSERT_TRUE(written) << written.error().description().toStdString();
  const QString text = pdfText(path);
  // Both texts are checked: the first shows that the paragraph was printed at all, without which
  // the absence of the second would prove nothing.
  EXPECT_TRUE(text.contains(QStringLiteral("AS-WRITTEN"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("CHANGED-BY-SCRIPT"))) << text.toStdString();
}

// A web server on 127.0.0.1 that answers every request with 404 and counts
// the connections it was asked for.
class CountingServer {
 public:
  CountingServer() {
    // No port is given, so the system picks a free one, and address must be asked for it.
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // One signal may stand for several waiting connections, so all are taken before returning.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          socket->readAll();
          // The empty body and the close tell the engine that the answer is complete, so that the
          // page's load can end.
          socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          socket->disconnectFromHost();
        });
        // Deleted later rather than at once, because the socket is still sending its signal.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  int connections() const { return connections_; }

 private:
  QTcpServer server_;
  int connections_ = 0;
};

TEST_F(HalvoPdfWriterTest, LoadsNothingRemoteUnlessRemoteImagesAreAllowed) {
  struct Row {
    HalvoRemote remote;
    bool asked;  // whether the server is asked for anything
  };
  for (const Row& row : {Row{HalvoRemote::Off, false}, Row{HalvoRemote::Images, true}}) {
    // Made anew for each row, so the count starts at zero.
    CountingServer server;
    // Four ways to ask for something remote: a linked stylesheet, an import, a background and an
    // image. Each %1 is replaced by the server's address.
    const QString html = QStringLiteral(
                             "<link rel=\"stylesheet\" href=\"%1/style.css\"><style>@import url(%1/import.css);</style>"
                             "<p style=\"background:url(%1/background.png)\">REMOTE-PAGE</p><img src=\"%1/image.png\">")
                             .arg(server.address());
    HalvoPDFWriter writer(row.remote, HalvoHTML::policy, HalvoPaper::A4, 10, HalvoPages::Paginated);
    const QString path = file(QStringLiteral("remote.pdf"));
    const HalvoResult<QString> written = finished(writer.queue(html, path));
    ASSERT_TRUE(written) << written.error().description().toStdString();
    // The write succeeds in both rows: a resource that is refused or answered with 404 does not
    // fail the page.
    EXPECT_TRUE(pdfText(path).contains(QStringLiteral("REMOTE-PAGE")));
    // The page's load ends only after everything it asked for, so every
    // request it made has reached the server by now.
    EXPECT_EQ(server.connections() > 0, row.asked) << int(row.remote);
  }
}

TEST_F(HalvoPdfWriterTest, WritesOneAfterAnotherAndAFailureDoesNotStopTheNext) {
  HalvoPDFWriter writer(HalvoRemote::Off, HalvoHTML::policy, HalvoPaper::A4, 10, HalvoPages::Paginated);
  // The directory "missing" is never made, so the second write renders its page and fails only
  // when its file is opened.
  const QString paths[] = {file(QStringLiteral("first.pdf")), file(QStringLiteral("missing/second.pdf")),
                           file(QStringLiteral("third.pdf"))};
  // Declared before the watchers, whose handlers refer to it, so it is destroyed after them.
  std::vector<int> order;
  std::vector<std::unique_ptr<QFutureWatcher<HalvoResult<QString>>>> watchers;
  for (int i = 0; i < 3; ++i) {
    auto& watcher = watchers.emplace_back(std::make_unique<QFutureWatcher<HalvoResult<QString>>>());
    // Connected before the future is set, so that the end of a write cannot be missed.
    QObject::connect(watcher.get(), &QFutureWatcherBase::finished, [&order, i] { order.push_back(i); });
    // Each page carries its own number, so a PDF that holds another write's page is found out.
    watcher->setFuture(writer.queue(paragraphs(50 * (i + 1), QStringLiteral("<p>WRITE-%1</p>").arg(i)), paths[i]));
  }
  ASSERT_TRUE(qtEventually([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (int i : {0, 2}) {
    const HalvoResult<QString> result = watchers[i]->result();
    ASSERT_TRUE(result) << i << ": " << result.error().description().toStdString();
    EXPECT_TRUE(pdfText(paths[i]).contains(QStringLiteral("WRITE-%1").arg(i))) << i;
  }
  const HalvoResult<QString> failed = watchers[1]->result();
  ASSERT_FALSE(failed);
  // The message names the path, which ties the failure to the second write.
  EXPECT_TRUE(failed.error().description().startsWith(QStringLiteral("cannot write ") + paths[1]))
      << failed.error().description().toStdString();
}

// A page that asks to be refreshed, to another address or to itself, is
// written as it is; a second write queued behind it gets its own page, and
// nothing the refresh starts reaches the network.
TEST_F(HalvoPdfWriterTest, APageThatRefreshesIsWrittenAsItIsAndEachWriteGetsItsOwnPage) {
  // Shared by all ten cases, five targets in two page modes, so the one count at the end speaks
  // for them all.
  CountingServer server;
  const QString targets[] = {
      QString(),  // the page itself
      QStringLiteral("about:blank"),
      QStringLiteral("data:text/html,<p>REFRESHED-TO</p>"),
      QStringLiteral("halvo-page:/2"),  // the address the next page is served at
      server.address() + QStringLiteral("/refreshed"),
  };
  for (HalvoPages pages : {HalvoPages::Paginated, HalvoPages::OnePage}) {
    for (const QString& target : targets) {
      const QString label = QStringLiteral("%1 %2").arg(target).arg(int(pages));
      // A new writer for each case starts from its first page again, as the target halvo-page:/2
      // takes for granted.
      HalvoPDFWriter writer(HalvoRemote::Off, HalvoHTML::policy, HalvoPaper::A4, 10, pages);
      // A delay of 0 makes the refresh due as soon as possible, while the write is still under
      // way. Without a url the page refreshes itself: "0" against "0;url=about:blank".
      const QString refresh = target.isEmpty() ? QStringLiteral("0") : QStringLiteral("0;url=") + target;
      const QString first = QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1\"><p>FIRST-PAGE</p>").arg(refresh);
      const QString paths[] = {file(QStringLiteral("first.pdf")), file(QStringLiteral("second.pdf"))};
      // The cases share one directory and a one-page write does not remove an older file first, so
      // leftovers are cleared here and cannot pass for this case's output.
      for (const QString& path : paths) QFile::remove(path);
      // Both are queued before either is waited for, so the second is already in line when the
      // first page's refresh comes due.
      const QFuture<HalvoResult<QString>> writes[] = {
          writer.queue(first, paths[0]), writer.queue(QStringLiteral("<p>SECOND-PAGE</p>"), paths[1])};
      for (int i : {0, 1}) {
        const HalvoResult<QString> written = finished(writes[i]);
        ASSERT_TRUE(written) << label.toStdString() << " write " << i << ": "
                             << written.error().description().toStdString();
        EXPECT_EQ(*written, paths[i]) << label.toStdString();
      }
      const QString texts[] = {pdfText(paths[0]), pdfText(paths[1])};
      EXPECT_TRUE(texts[0].contains(QStringLiteral("FIRST-PAGE"))) << label.toStdString() << ": " << texts[0].toStdString();
      // Each text is also checked for the other page's words, which shows that neither write took
      // the other's page.
      EXPECT_FALSE(texts[0].contains(QStringLiteral("SECOND-PAGE"))) << label.toStdString();
      EXPECT_FALSE(texts[0].contains(QStringLiteral("REFRESHED-TO"))) << label.toStdString();
      EXPECT_TRUE(texts[1].contains(QStringLiteral("SECOND-PAGE"))) << label.toStdString() << ": " << texts[1].toStdString();
      EXPECT_FALSE(texts[1].contains(QStringLiteral("FIRST-PAGE"))) << label.toStdString();
    }
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HalvoPdfWriterTest, WritesLeftWhenTheWriterGoesAreNotWritten) {
  std::vector<QFuture<HalvoResult<QString>>> futures;
  {
    // Goes out of scope with the first write begun and the second waiting; nothing waits in
    // between, so neither has had the chance to finish.
    HalvoPDFWriter writer(HalvoRemote::Off, HalvoHTML::policy, HalvoPaper::A4, 10, HalvoPages::OnePage);
    for (const char* name : {"a.pdf", "b.pdf"}) futures.push_back(writer.queue(paragraphs(3), file(name)));
  }
  for (const auto& future : futures) {
    // Checked without waiting: the destructor itself finishes the promises, and a future left open
    // would block in result below.
    ASSERT_TRUE(future.isFinished());
    ASSERT_FALSE(future.result());
    EXPECT_EQ(future.result().error().description().toStdString(), "the PDF was not written");
  }
  EXPECT_FALSE(QFile::exists(file(QStringLiteral("a.pdf"))));
}

TEST_F(HalvoPdfWriterTest, AWriteAwaitedInACoroutineGivesItsPath) {
  HalvoPDFWriter writer(HalvoRemote::Off, HalvoHTML::policy, HalvoPaper::Letter, 10, HalvoPages::OnePage);
  const QString path = file(QStringLiteral("awaited.pdf"));
  // Goes through write, the coroutine around queue, so the awaited path is covered as well as the
  // plain future.
  const HalvoResult<QString> written = halvo::testing::finish(writer.write(QStringLiteral("<p>AWAITED</p>"), path));
  ASSERT_TRUE(written) << written.error().description().toStdString();
  EXPECT_EQ(*written, path);
  // The height is compared with 1000 CSS pixels, 750 points, which one short paragraph stays well
  // under.
  const PdfInfo info = pdfInfo(path);
  EXPECT_EQ(info.pages, 1);
  // As tall as the content: the view's height does not count.
  EXPECT_LT(info.size.height(), 0.75 * 1000) << info.pageSize.toStdString();
}

}  // namespace
