#include "ui/shell/PlimsaApp.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QMenuBar>
#include <QPixmap>
#include <QStandardPaths>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/Brand.h"
#include "core/net/credentials/CredentialStore.h"
#include "core/net/credentials/KeychainCredentialStore.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/app/session/SampleWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/platform/DesktopFileManager.h"
#include "ui/platform/FileSettingsStore.h"
#include "ui/platform/FolderAccess.h"
#include "ui/platform/LinkOpener.h"
#include "ui/platform/NetworkReturn.h"
#include "ui/platform/QtMainContext.h"
#include "ui/platform/QuitSignals.h"
#include "ui/platform/SingleInstance.h"
#include "ui/shell/AppIcon.h"
#include "ui/shell/CommandLine.h"
#include "ui/views/look/FieldEdges.h"
#include "ui/views/window/MainWindow.h"
#include "ui/shell/QuitFlow.h"
#include "ui/views/sheets/DialogAsker.h"
#include "ui/views/sheets/FrontDialogs.h"
#include "ui/views/window/MenuBar.h"
#include "ui/views/settings/SettingsWindow.h"

namespace plimsa::ui::PlimsaApp {

std::string lockPath(bool demo) {
  if (demo) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? std::string() : QDir(runtime).filePath(QString::fromUtf8(demoLockName)).toStdString();
  }
  return (std::filesystem::path(FileSettingsStore::defaultPath()).parent_path() / lockName).string();
}

std::string windowTitle(const DemoEnvironment* demo) {
  std::string title = Brand::appName;
  if (!demo) return title;
  if (demo->isSample()) return SampleWords::windowTitle();
  return title + " (demo: made-up posts, no network)";
}

namespace {

void spawn(const asio::any_io_executor& main, Task<void> task) {
  asio::co_spawn(main, std::move(task), [](std::exception_ptr) {});
}

bool hasDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && value[0]) return true;
  }
  return false;
}

QIcon programIcon() {
  QIcon icon;
  for (const int pixels : {16, 32, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(AppIcon::draw(pixels)));
  return icon;
}

class Shell {
 public:
  Shell(const CommandLine& line, ModelRuntime runtime) : line_(line), runtime_(std::move(runtime)) {}

  ~Shell() {
    delete settingsWindow_;
    delete window_;
  }

  // False when the demo could not start (the reason is on standard error).
  bool makeSession() {
    const bool demo = line_.has(CommandLine::demo);
    std::shared_ptr<AppModel> model;
    if (demo) {
      const auto door = DemoEnvironment::doorFromRaw(line_.value(CommandLine::demoServer).value_or(""))
                            .value_or(DemoEnvironment::Door::ready);
      std::shared_ptr<DemoEnvironment> environment;
      try {
        environment = DemoEnvironment::make(door, "demo");
      } catch (const std::exception& error) {
        std::cerr << demoStartFailure << error.what() << std::endl;
        return false;
      }
      std::shared_ptr<AppSettings> settings = environment->makeSettings();
      model = AppModel::make(runtime_, std::move(settings), environment, std::make_shared<InMemoryCredentialStore>(),
                             PartnerList{}, openLink);
      session_ = AppSession::make(model, AppSession::sampleFolderPath(), [model] { return model; });
    } else {
      AppSession::removeLeftovers(AppSession::sampleFolderPath());
      const auto runtime = runtime_;
      // A deployment's partner list, read once: a small file, capped in size.
      const auto folder = PartnerList::installedDataFolder();
      const PartnerList partners = folder ? PartnerList::bundled(*folder, Brand::site) : PartnerList{};
      const auto makeReal = [runtime, partners] {
        auto settings = std::make_shared<AppSettings>(FileSettingsStore::user(), false);
        settings->firstView.set(GroupViewMode::list);
        return AppModel::make(runtime, std::move(settings), nullptr, std::make_shared<KeychainCredentialStore>(),
                              partners, openLink);
      };
      model = makeReal();
      session_ = AppSession::make(model, AppSession::sampleFolderPath(), makeReal);
    }
    session_->prepareModel = [this](AppModel& next) {
      prepare(next);
      // The session puts the new model in place right after this; the window follows then.
      asio::post(runtime_.main, [this] { showCurrent(); });
    };
    prepare(*model);
    return true;
  }

  void openWindow() {
    window_ = new MainWindow(MainWindow::Hooks{
        [this] { quit(true); },
        [this](std::vector<std::string> paths) { spawn(runtime_.main, session_->openFromOutside(std::move(paths))); },
        [this] { openSettings(); },
        {},
    });
    MenuBar::Hooks hooks;
    hooks.model = [this] { return session_ ? session_->model() : nullptr; };
    hooks.mainWindowActive = [this] { return window_->isActiveWindow(); };
    hooks.showMainWindow = [this] { window_->bringToFront(); };
    hooks.openSettings = [this] { openSettings(); };
    hooks.closeWindow = [] {
      if (QWidget* active = QApplication::activeWindow()) active->close();
    };
    hooks.quit = [this] { quit(true); };
    hooks.fullScreen = [this] {
      window_->setWindowState(window_->windowState() ^ Qt::WindowFullScreen);
    };
    hooks.minimize = [] {
      if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
    };
    menus_ = new MenuBar(window_->menuBar(), hooks);
    quitFlow_ = std::make_unique<QuitFlow>(QuitFlow::Hooks{
        [this] { return session_->switching(); },
        [this]() -> std::optional<AppAsker::Question> {
          const auto& model = session_->model();
          const auto message = model->quitQuestion();
          if (!message) return std::nullopt;
          return AppAsker::Question{*message, model->quitHelp(), model->quitStayTitle(), "Quit"};
        },
        [this](AppAsker::Question question) {
          return askQuestion(window_, std::move(question), std::weak_ptr<AppModel>(session_->model()));
        },
        [this]() -> Task<void> {
          co_await session_->closeForQuit();
          FolderAccess::stopAll();
        },
        [] { QCoreApplication::exit(0); },
    });
    // A news server that could not be reached is asked again as soon as the network is back.
    network_ = std::make_unique<NetworkReturn>([this] {
      if (session_) session_->model()->networkReturned();
    });
    showCurrent();
    window_->show();
  }

  // SIGTERM and SIGINT take the quit path from the start: a request that comes while the
  // window is being made is taken up once the event loop runs.
  void catchSignals() {
    signals_ = std::make_unique<QuitSignals>([this] { quit(false); });
  }

  // Listens for later launches, before the session or the window exist; their files open
  // here and the window comes to the front once the window is up.
  void listen(const QString& socket) {
    instance_ = std::make_unique<SingleInstance>();
    instance_->listen(socket, [this](InstanceMessage message) { take(std::move(message)); });
  }

  void started(const Started& hook) {
    if (hook) hook(*window_, *session_);
  }

  void openFiles(std::vector<std::string> paths) {
    if (!paths.empty()) spawn(runtime_.main, session_->openFromOutside(std::move(paths)));
    // What later launches handed over while the window was being made.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& message : waiting) take(std::move(message));
  }

  // Lets the models go while the main executor still runs what they leave.
  void tearDown() {
    instance_.reset();
    signals_.reset();
    network_.reset();
    delete settingsWindow_;
    settingsWindow_ = nullptr;
    delete window_;
    window_ = nullptr;
    quitFlow_.reset();
    session_.reset();
  }

 private:
  static bool openLink(const std::string& link) { return LinkOpener::open(link); }

  void take(InstanceMessage message) {
    if (!session_ || !window_) {
      waiting_.push_back(std::move(message));
      return;
    }
    if (!message.paths.empty()) spawn(runtime_.main, session_->openFromOutside(std::move(message.paths)));
    if (message.raise) window_->bringToFront();
  }

  void prepare(AppModel& model) {
    const std::weak_ptr<AppModel> weak = model.weak_from_this();
    model.asker = makeDialogAsker([this]() -> QWidget* { return window_; }, weak);
    model.downloads()->fileManager = fileManager_;
  }

  void showCurrent() {
    if (!window_ || !session_) return;
    const auto& model = session_->model();
    if (generation_ && *generation_ == session_->generation()) return;
    generation_ = session_->generation();
    window_->showModel(model, windowTitle(model->demo().get()));
    menus_->rebind();
    if (settingsWindow_) {
      // The settings window shows the model it was made for; it is made anew for the next.
      settingsWindow_->deleteLater();
      settingsWindow_ = nullptr;
    }
    spawn(runtime_.main, session_->startCurrent());
  }

  void openSettings() {
    if (!settingsWindow_) settingsWindow_ = makeSettingsWindow(session_->model());
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
  }

  void quit(bool asks) {
    if (!quitFlow_) {
      QCoreApplication::exit(0);
      return;
    }
    asio::co_spawn(runtime_.main, quitFlow_->request(asks), [](std::exception_ptr, QuitFlow::Outcome) {});
  }

  const CommandLine& line_;
  ModelRuntime runtime_;
  std::shared_ptr<AppSession> session_;
  std::shared_ptr<DesktopFileManager> fileManager_ = std::make_shared<DesktopFileManager>();
  MainWindow* window_ = nullptr;
  QWidget* settingsWindow_ = nullptr;
  MenuBar* menus_ = nullptr;
  std::unique_ptr<QuitFlow> quitFlow_;
  std::unique_ptr<QuitSignals> signals_;
  std::unique_ptr<NetworkReturn> network_;
  std::unique_ptr<SingleInstance> instance_;
  std::vector<InstanceMessage> waiting_;
  std::optional<std::int64_t> generation_;
};

}  // namespace

void nameApplication() {
  QApplication::setApplicationName(QStringLiteral("veldrian"));
  // The name the desktop puts in window and dialog titles: the product's, not the program file's.
  QGuiApplication::setApplicationDisplayName(QString::fromUtf8(Brand::appName));
}

int run(int argc, char** argv, const CommandLine& line, const Started& started) {
  if (!hasDisplay()) {
    std::cerr << noDisplay << std::endl;
    return 1;
  }
  QApplication application(argc, argv);
  nameApplication();
  QGuiApplication::setDesktopFileName(QString::fromUtf8(Brand::bundleID));
  QApplication::setWindowIcon(programIcon());
  FieldEdges::install();
  // Closing the main window takes the quit path; nothing else ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  // The program's windows are followed from the first one on, so that every alert knows the
  // window it stands over.
  FrontDialogs::watch();

  const bool demo = line.has(CommandLine::demo);
  const QString socket = SingleInstance::socketPath(QString::fromUtf8(demo ? demoInstanceName : instanceName));
  InstanceMessage message;
  message.paths = InstanceMessage::filesOf(line.files(), QDir::currentPath().toStdString());
  message.raise = true;
  // Before anything touches the library or a window: the library's program takes the files
  // and comes to the front, and this launch ends.
  auto claim = SingleInstance::claim(lockPath(demo), socket, message, std::chrono::seconds(handOverSeconds));
  if (claim.outcome == SingleInstance::Claim::Outcome::handedOver) return 0;
  if (claim.outcome == SingleInstance::Claim::Outcome::refused) {
    std::cerr << notTaken << std::endl;
    return 1;
  }

  int status = 0;
  {
    QtMainContext mainContext;
    Executors pools;
    Shell shell(line, ModelRuntime{mainContext.get_executor(), pools.work(), Clock::system()});
    shell.catchSignals();
    shell.listen(socket);
    if (!shell.makeSession()) return 1;
    shell.openWindow();
    shell.openFiles(std::move(message.paths));
    shell.started(started);
    status = QApplication::exec();
    shell.tearDown();
  }
  return status;
}

}  // namespace plimsa::ui::PlimsaApp
