// The radio against a real stream server: Icecast on loopback, fed by ffmpeg with a tone,
// heard through a sound server of the test's own (see SoundSink).
#include "platform/vlc/vlc_media_player.h"
#include "support/sound_sink.h"
#include "support/test_rig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>
#include <cstdio>
#include <map>

#include <gtest/gtest.h>

namespace {

// The tone, 440 Hz at about the level of the test WAV files.
const QString kTone = QStringLiteral("sine=frequency=440:sample_rate=44100,volume=1.95");

// An Icecast server on loopback with static files in its web folder, and ffmpeg feeds.
class Station {
  public:
    ~Station() {
        for (auto& [mount, feed] : feeds_) {
            StopFeed(mount);
        }
        server_.kill();
        server_.waitForFinished();
    }

    // Empty when the server runs, else why it does not.
    QString Start() {
        for (const char* tool : {"icecast2", "ffmpeg"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                return QString(tool) + " is not installed (scripts/install-deps.sh test)";
            }
        }
        port_ = FreePort();
        const QString base = folder_.path();
        for (const char* sub : {"/web", "/log"}) {
            QDir().mkpath(base + sub);
        }
        // Icecast will not run as root: it then changes to nobody, who must reach the folder.
        const bool root = geteuid() == 0;
        for (const QString& path : {base, base + "/web", base + "/log"}) {
            QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
        }
        QFile config(base + "/icecast.xml");
        if (!config.open(QIODevice::WriteOnly)) {
            return "cannot write the server's configuration";
        }
        config.write(QString(R"(<icecast>
  <limits><sources>8</sources><burst-size>16384</burst-size><source-timeout>5</source-timeout></limits>
  <authentication><source-password>tone</source-password><admin-user>admin</admin-user>
    <admin-password>tone</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>%1</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>1</fileserve>
  <paths><basedir>%2</basedir><logdir>%2/log</logdir><webroot>%2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot>%3</security>
</icecast>
)")
                         .arg(port_)
                         .arg(base, root ? "<changeowner><user>nobody</user><group>nogroup</group>"
                                           "</changeowner>"
                                         : "")
                         .toUtf8());
        config.close();
        server_.setProcessChannelMode(QProcess::ForwardedChannels);
        server_.start("icecast2", {"-c", base + "/icecast.xml"});
        if (!server_.waitForStarted(5000)) {
            return "icecast2 does not start";
        }
        if (!PumpUntil([&] { return Stats().first == 200; }, 10000)) {
            return "icecast2 does not answer";
        }
        return {};
    }

    QString Url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }
    QString Web() const { return folder_.path() + "/web"; }
    void WriteFile(const QString& name, const QString& text) const {
        QFile file(Web() + "/" + name);
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
    }

    // Feeds a mount with the tone in the given codec; true once the server lists it.
    bool Feed(const QString& mount, const QStringList& codec, const QString& type) {
        auto& feed = feeds_[mount];
        feed = std::make_unique<QProcess>();
        feed->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        feed->start(
            "ffmpeg",
            QStringList{"-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", kTone} +
                codec +
                QStringList{"-content_type", type,
                            "icecast://source:tone@127.0.0.1:" + QString::number(port_) + mount});
        return feed->waitForStarted(5000) &&
               PumpUntil([&] { return Stats().second.contains(Listed(mount)); }, 10000);
    }
    void StopFeed(const QString& mount) {
        if (auto it = feeds_.find(mount); it != feeds_.end() && it->second) {
            it->second->kill();
            it->second->waitForFinished();
            it->second.reset();
            PumpUntil([&] { return !Stats().second.contains(Listed(mount)); }, 5000);
        }
    }

    // An HTTP GET on the server: its status and body (0 when none came).
    std::pair<int, QByteArray> Get(const QString& path, const QByteArray& auth = {}) {
        QNetworkRequest request{QUrl(Url(path))};
        if (!auth.isEmpty()) {
            request.setRawHeader("Authorization", "Basic " + auth.toBase64());
        }
        std::unique_ptr<QNetworkReply> reply(network_.get(request));
        PumpUntil([&] { return reply->isFinished(); }, 3000);
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->readAll()};
    }

  private:
    std::pair<int, QByteArray> Stats() { return Get("/admin/stats", "admin:tone"); }
    static QByteArray Listed(const QString& mount) { return "mount=\"" + mount.toUtf8() + '"'; }

    QTemporaryDir folder_;
    QProcess server_;
    quint16 port_ = 0;
    std::map<QString, std::unique_ptr<QProcess>> feeds_;
    QNetworkAccessManager network_;
};

class RadioStation : public ::testing::Test {
  protected:
    void SetUp() override {
        QString failed = station.Start();
        if (!failed.isEmpty()) {
            GTEST_SKIP() << failed.toStdString();
        }
        failed = sink.Start();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        ASSERT_TRUE(station.Feed("/live.mp3", {"-c:a", "libmp3lame", "-b:a", "64k", "-f", "mp3"},
                                 "audio/mpeg"));
        // Titles for the ICY metadata that the server puts into the MP3 stream.
        EXPECT_EQ(
            station
                .Get("/admin/metadata?mount=/live.mp3&mode=updinfo&song=Tone%20440", "admin:tone")
                .first,
            200);
    }

    // A window on the real media player whose radio is at `address`.
    std::unique_ptr<TestRig> Window(const QString& address) {
        TestRig::Options options;
        options.customize = [](platform::Platform& p) {
            platform::VlcMediaPlayer::Options media;  // the audio output VLC picks itself
            p.media = std::make_unique<platform::VlcMediaPlayer>(media);
        };
        options.endpoints = platform::Endpoints{"site.test", "http://127.0.0.1:1/w.jpg", address};
        auto rig = std::make_unique<TestRig>(options);
        rig->Load();
        return rig;
    }
    // The status line says which stream plays.
    static bool Says(const TestRig& rig, const QString& stream) {
        return rig.form->lblInfo->text() == "Radio: " + stream;
    }

    Station station;
    SoundSink sink;
};

}  // namespace

TEST_F(RadioStation, EveryFormatAndPlaylistIsHeardWithinFiveSeconds) {
    ASSERT_TRUE(
        station.Feed("/live.aac", {"-c:a", "aac", "-b:a", "64k", "-f", "adts"}, "audio/aac"));
    ASSERT_TRUE(station.Feed("/live.ogg", {"-c:a", "libvorbis", "-b:a", "64k", "-f", "ogg"},
                             "application/ogg"));
    QProcess asf;
    asf.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", kTone, "-t", "30",
                         "-c:a", "wmav2", "-b:a", "64k", "-f", "asf", station.Web() + "/live.asf"});
    ASSERT_TRUE(asf.waitForFinished(30000) && asf.exitCode() == 0);
    const QString down = "http://127.0.0.1:" + QString::number(FreePort());
    // As stations publish it: upper case, a backup server that is down before the live one.
    station.WriteFile("radio.asx",
                      "<ASX VERSION=\"3.0\"><TITLE>Radio</TITLE><ENTRY>\n"
                      "  <REF HREF=\"" +
                          down +
                          "/stream.mp3\" />\n"
                          "  <REF HREF=\"" +
                          station.Url("/live.mp3") +
                          "\" />\n"
                          "</ENTRY></ASX>\n");
    station.WriteFile("radio.pls", "[playlist]\nNumberOfEntries=2\nFile1=" + down +
                                       "/aac\nFile2=" + station.Url("/live.aac") + "\nVersion=2\n");
    station.WriteFile("radio.m3u", "#EXTM3U\n#EXTINF:-1,Tone\n/live.ogg\n");
    station.WriteFile("wma.asx",
                      "<asx version=\"3.0\"><entry><ref href=\"live.asf\"/></entry>"
                      "<entryref href=\"radio.asx\"/></asx>");
    const struct {
        const char* what;
        QString address;
        QString plays;
    } cases[] = {
        {"MP3 with ICY metadata", station.Url("/live.mp3"), station.Url("/live.mp3")},
        {"the ASX with a backup server that is down", station.Url("/radio.asx"),
         station.Url("/live.mp3")},
        {"AAC through a PLS whose first entry is dead", station.Url("/radio.pls"),
         station.Url("/live.aac")},
        {"Ogg Vorbis through an M3U", station.Url("/radio.m3u"), station.Url("/live.ogg")},
        {"WMA in ASF, served as a file", station.Url("/wma.asx"), station.Url("/live.asf")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = Window(c.address);
        QElapsedTimer clock;
        clock.start();
        rig->form->StartRadio();
        EXPECT_TRUE(PumpUntil([&] { return Says(*rig, c.plays); }, 5000))
            << rig->form->lblInfo->text().toStdString();
        const qint64 started = clock.elapsed();
        PumpUntil([] { return false; }, 500);
        const double heard = sink.Rms(1000);
        EXPECT_GT(heard, SoundSink::kHeard);
        rig->form->StopRadio();
        PumpUntil([] { return false; }, 500);
        EXPECT_LT(sink.Rms(800), SoundSink::kSilent);
        std::printf("%s: playing after %lld ms, RMS %.0f\n", c.what,
                    static_cast<long long>(started), heard);
    }
}

TEST_F(RadioStation, StreamThatTheServerDropsComesBackAfterTheRestart) {
    auto rig = Window(station.Url("/live.mp3"));
    rig->form->StartRadio();
    ASSERT_TRUE(PumpUntil([&] { return Says(*rig, station.Url("/live.mp3")); }, 5000));
    PumpUntil([] { return false; }, 500);
    ASSERT_GT(sink.Rms(800), SoundSink::kHeard);
    // The source goes and comes back at once: the server drops every listener.
    QElapsedTimer clock;
    clock.start();
    station.StopFeed("/live.mp3");
    ASSERT_TRUE(station.Feed("/live.mp3", {"-c:a", "libmp3lame", "-b:a", "64k", "-f", "mp3"},
                             "audio/mpeg"));
    const qint64 fed = clock.elapsed();
    // Silence while the player notices and the 2 s restart runs, then the tone again.
    bool silent = false;
    bool back = false;
    while (!back && clock.elapsed() < 15000) {
        const double rms = sink.Rms(250);
        silent = silent || rms < SoundSink::kSilent;
        back = silent && rms > SoundSink::kHeard;
    }
    EXPECT_TRUE(silent);
    EXPECT_TRUE(back);
    EXPECT_LT(clock.elapsed(), fed + 2000 + 5000);
    std::printf("source back after %lld ms, sound back after %lld ms\n",
                static_cast<long long>(fed), static_cast<long long>(clock.elapsed()));
    EXPECT_TRUE(rig->form->RadioPlaying);
}
