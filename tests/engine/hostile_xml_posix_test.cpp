// External entities in a package, watched with what Linux offers: inotify tells whether the
// file an entity names was opened, a listening socket whether its URL was fetched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/repair_engine.h"
#include "engine/zip/zip_reader.h"
#include "tests/engine/hostile_support.h"
#include "tests/support/hostile_packages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;
using namespace ostrevo::test::hostile;
namespace fs = std::filesystem;

namespace {

// A listening socket on the loopback interface that nothing should ever connect to.
class Listener
{
  public:
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_.get(), 8) == 0 &&
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    int port() const { return port_; }
    bool contacted() const
    {
        const int c = ::accept(fd_.get(), nullptr, nullptr);
        if (c >= 0) ::close(c);
        return c >= 0;
    }

  private:
    UniqueFd fd_;
    int port_ = 0;
};

// Reports whether a file was opened or read since the watch began.
class OpenWatch
{
  public:
    explicit OpenWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ok_ = fd_.get() >= 0 && ::inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN | IN_ACCESS) >= 0;
    }
    bool ok() const { return ok_; }
    bool touched() const
    {
        char buf[4096];
        return ::read(fd_.get(), buf, sizeof buf) > 0;
    }

  private:
    UniqueFd fd_;
    bool ok_ = false;
};

}  // namespace

// External general entities naming a local file and a URL, and parameter entities naming
// them, are declared and referenced. The analysis reports the declaration, the repair writes
// the sheet without it and the external references as nothing, and neither the file nor the
// network is touched by either.
TEST(HostileXml, ExternalEntitiesFetchNothing)
{
    TempDir outside;
    const fs::path secret = outside / "tajne.txt";
    write_file(secret, "POUFNE-DANE");
    Listener net;
    ASSERT_NE(net.port(), 0);
    const std::string file_url = "file://" + secret.string();
    const std::string net_url = "http://127.0.0.1:" + std::to_string(net.port()) + "/x.dtd";
    const std::string part = "xl/worksheets/sheet1.xml";
    const std::string removed = "Usunięto deklarację typu dokumentu: " + part;
    const std::string dropped =
        "Pominięto odwołania do encji spoza dokumentu, których program nie pobiera: " + part +
        " (local, net)";
    const std::string head =
        "<?xml version='1.0' encoding='UTF-8'?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    const std::string emptied_cell =
        head +
        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t/></is></c></row></sheetData></worksheet>";
    const std::string plain_cell =
        head + "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
    struct Case
    {
        const char* label;
        std::string sheet;
        std::vector<std::string> actions;
        std::string written;
    } cases[] = {
        {"general entities", external_entities_sheet(file_url, net_url), {removed, dropped}, emptied_cell},
        {"general entities by path",
         external_entities_sheet(secret.string(), net_url),
         {removed, dropped},
         emptied_cell},
        {"parameter entity naming a file", parameter_entity_sheet(file_url), {removed}, plain_cell},
        {"parameter entity naming a URL", parameter_entity_sheet(net_url), {removed}, plain_cell},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        OpenWatch watch(secret);
        ASSERT_TRUE(watch.ok());
        TempDir dir;
        const Outcome run = analyse_and_repair(dir, c.sheet);

        EXPECT_EQ(codes(run.analysis), std::vector<std::string>{"DOCTYPE_IN_PART " + part});
        EXPECT_TRUE(run.repair.success);
        EXPECT_EQ(run.repair.repaired_actions, c.actions);
        EXPECT_EQ(sheet_of(run.repair.output_path), c.written);
        EXPECT_FALSE(watch.touched()) << "the file outside the package was opened";
        EXPECT_FALSE(net.contacted()) << "the URL was fetched";
    }
}
