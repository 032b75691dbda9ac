/*
 * Checks the page text withPolicy builds, row by row, by comparing the whole string, so the
 * policy's widening, its escaping and its place before the html are covered together.
 */
#include "halvo/html/halvo_html.hpp"

#include <gtest/gtest.h>

namespace {

struct Row {
  const char* name;
  QString policy;
  HalvoRemote remote;
  QString page;
};

const QString kOpening = QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"");

TEST(HalvoHtmlTest, PutsThePolicyInFrontOfThePage) {
  // The row with quotes and an ampersand also fixes the order of escaping: were quotes replaced
  // first, the & of each &quot; would be escaped again, giving &amp;quot;.
  const Row rows[] = {
      {"the default policy", HalvoHTML::policy, HalvoRemote::Off,
       kOpening + "default-src 'none'; style-src 'unsafe-inline'; img-src data: cid:\"><p>hi</p>"},
      {"remote images widen img-src", HalvoHTML::policy, HalvoRemote::Images,
       kOpening + "default-src 'none'; style-src 'unsafe-inline'; img-src https: http: data: cid:\"><p>hi</p>"},
      {"remote images without img-src", "default-src 'none'", HalvoRemote::Images,
       kOpening + "default-src 'none'; img-src https: http: data:\"><p>hi</p>"},
      {"every img-src is widened", "img-src a; img-src b", HalvoRemote::Images,
       kOpening + "img-src https: http: a; img-src https: http: b\"><p>hi</p>"},
      {"quotes and ampersands escaped", "a \"b\" & c", HalvoRemote::Off,
       kOpening + "a &quot;b&quot; &amp; c\"><p>hi</p>"},
      {"an empty policy", "", HalvoRemote::Off, kOpening + "\"><p>hi</p>"},
  };
  for (const Row& row : rows) {
    // Compared as std::string, which a failed check prints as readable text.
    EXPECT_EQ(HalvoHTML::withPolicy(QStringLiteral("<p>hi</p>"), row.policy, row.remote).toStdString(),
              row.page.toStdString())
        << row.name;
  }
}

}  // namespace
