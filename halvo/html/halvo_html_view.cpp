/*
 * Turns content into a full page and hands it to the web view; the constructor takes the same path
 * as later updates.
 */
#include "halvo/html/halvo_html_view.hpp"

#include <QVBoxLayout>

#include "halvo/html/halvo_web_view.hpp"

HalvoHtmlView::HalvoHtmlView(HalvoHtmlContent content, QWidget* parent)
    : QWidget(parent), view_(new HalvoWebView(HalvoNavigationRole::HandsLinksOn, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  resize(view_->size());
  setContent(std::move(content));
}

void HalvoHtmlView::setContent(HalvoHtmlContent content) {
  view_->setOnLink(std::move(content.onLink));
  QString page = HalvoHTML::withPolicy(content.html, content.policy, content.remote);
  // The policy is part of the compared text, so changing only the policy or remote setting still
  // reloads.
  if (page == page_) return;
  page_ = std::move(page);
  view_->showPage(page_);
}
