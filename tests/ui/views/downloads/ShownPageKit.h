// ShownPageKit: a page of the downloads window (the Downloads or the Saved list) made, bound
// to the model and on screen (offscreen) for each test, so its list has its size and lays its
// rows out; `prepare` readies the page before it is bound. The page goes before the model.
#pragma once

#include <memory>

#include "ui/views/downloads/DownloadsViewKit.h"

namespace plimsa::ui::test {

template <class Page>
class ShownPageKit : public DownloadsViewKit {
 protected:
  std::unique_ptr<Page> view;

  virtual void prepare(Page&) {}

  void SetUp() override {
    DownloadsViewKit::SetUp();
    view = std::make_unique<Page>();
    prepare(*view);
    view->resize(700, 500);
    view->bind(model);
    view->show();
    settle();
  }
  void TearDown() override {
    view->hide();
    view.reset();
    DownloadsViewKit::TearDown();
  }
};

}  // namespace plimsa::ui::test
