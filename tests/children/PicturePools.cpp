// A child process for the picture tests: a picture is made and decoded on a pool that is then
// stopped, as an engine's pools stop when it shuts down, and again on a second pool after it;
// then the main thread, which has touched nothing of Qt until now, makes Qt's application
// object. Qt warns when that object is made on another thread than the one it took for its
// main thread. Lines: "decoded <n>" (the pictures that decoded), each warning of Qt as
// "warned\t<text>", then "made".
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>

#include <asio/post.hpp>

#include <future>
#include <string>

#include "core/article/PictureDecoder.h"
#include "core/base/concurrency/Executors.h"
#include "tests/children/ChildLines.h"

using plimsa::test::say;

namespace {

bool decodeOnPool(plimsa::Executors& pool) {
  std::promise<bool> decoded;
  asio::post(pool.work(), [&decoded] {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(20, 20, 220));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    const bool written = writer.write(image);
    const auto outcome = plimsa::PictureDecoder::decode(
        plimsa::ByteView(reinterpret_cast<const std::uint8_t*>(jpeg.constData()), static_cast<std::size_t>(jpeg.size())),
        plimsa::ImageProbe::Format::jpeg, {1024, 1 << 20, 1024, 1 << 20});
    decoded.set_value(written && outcome.kind == plimsa::PictureDecoder::Outcome::Kind::decoded);
  });
  return decoded.get_future().get();
}

void relay(QtMsgType, const QMessageLogContext&, const QString& message) { say("warned\t" + message.toStdString()); }

}  // namespace

int main(int argc, char** argv) {
  int decoded = 0;
  for (int round = 0; round < 2; ++round) {
    // The pool stops, and its threads end, when it goes at the end of the round.
    plimsa::Executors pool(plimsa::Executors::Sizes{2, 2, 2});
    if (decodeOnPool(pool)) ++decoded;
  }
  say("decoded " + std::to_string(decoded));
  qInstallMessageHandler(relay);
  QCoreApplication application(argc, argv);
  say("made");
  return 0;
}
