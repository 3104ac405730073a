// A style plugin of a user's own, as Qt loads it when QT_PLUGIN_PATH and QT_STYLE_OVERRIDE name
// it: it records what the process holds once it runs, and whether it can open a raw socket.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <QStyleFactory>
#include <QStylePlugin>

namespace {

void Record(const char* path) {
    std::ofstream out(path);
    out << "pid=" << getpid() << "\n";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Cap") || line.starts_with("Uid:") || line.starts_with("Gid:")) {
            out << line << "\n";
        }
    }
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (raw >= 0) {
        out << "raw=opened\n";
        close(raw);
    } else {
        out << "raw=refused " << std::strerror(errno) << "\n";
    }
}

}  // namespace

class RecordingStylePlugin final : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "recording_style.json")

  public:
    QStyle* create(const QString&) override {
        if (const char* path = std::getenv("PELORIN_STYLE_RECORD")) {
            Record(path);
        }
        return QStyleFactory::create(QStringLiteral("Fusion"));
    }
};

#include "recording_style.moc"
