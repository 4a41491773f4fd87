// The rendered-text list: the interface texts the self-check draws or names, written into the
// snapshot folder next to the pictures, so that the texts can be read over without opening a
// picture. Each entry comes from the catalogue the interface itself shows it from.
#include <QDir>
#include <QSaveFile>
#include <QString>

#include <filesystem>

#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/db/DownloadRecords.h"
#include "core/net/door/DoorError.h"
#include "testsupport/SampleContent.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/app/session/SampleWords.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/PartnerList.h"
#include "ui/selfcheck/SelfCheck.h"
#include "ui/shell/PlimsaApp.h"
#include "ui/shell/PlimsaMain.h"
#include "ui/views/window/SampleBadge.h"
#include "ui/views/settings/ServersSection.h"

namespace plimsa::ui::SelfCheck {

namespace {

// The line of a download that waits for the door, as the downloads list words it.
std::string waitingForDoor() {
  DownloadRow row;
  row.state = DownloadState::waitingForDoor;
  return downloadStateText(row);
}

}  // namespace

std::vector<std::string> renderedTexts() {
  const std::string app = Brand::appName;
  std::vector<std::string> texts = {
      // The door and the demo.
      Words::doorDownTitle,
      Words::doorDownHelp,
      Words::doorRefusedTitle,
      Words::doorRefusedHelp,
      Words::doorBusyTitle,
      Words::doorBusyHelp,
      Words::checkDoorMenu,
      Words::demoServerNote,
      Words::demoSettingsNote,
      Words::doorFailedTitle,
      Words::quitHelp(),
      Words::serverSetupTitle,
      PlimsaMain::selfCheckRefused,
      PlimsaApp::demoStartFailure,
      waitingForDoor(),
      // The server sheet's help.
      AppSettings::severalPartsNote,
      AppSettings::keptForHeadersLabel,
      AppSettings::keptForHeadersHelp,
      AppSettings::keptNotMainNote,
      // The partner providers.
      PartnerList::title,
      PartnerList::heading,
      PartnerList::disclosure(),
      PartnerList::iHaveOne,
      PartnerList::handOff,
      PartnerList::couponLine("CODE"),
  };
  for (const auto need : {Partner::Need::unlimitedMonthly, Partner::Need::cheapYearly, Partner::Need::block,
                          Partner::Need::backup})
    texts.emplace_back(Partner::title(need));
  for (const DoorError& error : DoorError::allSamples()) texts.push_back(error.sentence());
  // The sample server.
  const std::vector<std::string> sample = {
      "Try the sample server",
      ServersSection::tryHelp(),
      "Just looking, or no news server yet?",
      "Sample server",
      SampleBadge::explanationText().toStdString(),
      SampleWords::setUpReal,
      SampleWords::backToMine,
      SampleBadge::leaveHelp().toStdString(),
      "Open the sample NZB",
      ServersSection::sampleText,
      SampleWords::windowTitle(),
      SampleWords::downloadsRunning,
      SampleWords::couldNotStart,
      "Sample server",
      std::filesystem::path(AppSession::sampleFolderPath()).filename().string(),
  };
  texts.insert(texts.end(), sample.begin(), sample.end());
  for (std::string& group : testsupport::SampleContent::groups()) texts.push_back(std::move(group));
  return texts;
}

void writeRenderedTexts(CheckReport& report, const std::optional<std::string>& snapshots) {
  if (!snapshots) return;
  const QString folder = QString::fromStdString(*snapshots);
  // A folder that cannot be made shows up as a failed write below.
  QDir().mkpath(folder);
  const auto texts = renderedTexts();
  std::string joined;
  for (const std::string& text : texts) {
    joined += text;
    joined += '\n';
  }
  // Written under a temporary name and renamed into place: the file is whole or not there.
  QSaveFile file(QDir(folder).filePath(QStringLiteral("rendered-texts.txt")));
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.write(joined.data(), static_cast<qint64>(joined.size())) ==
                           static_cast<qint64>(joined.size()) &&
                       file.commit();
  report.check("every text the self-check renders is written out (" + decimal(texts.size()) + " texts)",
               written);
}

}  // namespace plimsa::ui::SelfCheck
