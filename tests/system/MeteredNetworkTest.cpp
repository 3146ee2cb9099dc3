// Whether the network is metered, as GIO's monitor hears it from
// NetworkManager: a stand-in of NetworkManager on a private system bus of
// the test's own, its Metered property changed while the watch runs.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/MeteredNetwork.h"

namespace {

using namespace ferrovane;

constexpr unsigned kMeteredYes = 1, kMeteredNo = 2, kMeteredGuessNo = 4;

// A started program whose first line of output is read; ended (SIGTERM,
// then waited for) when it goes out of scope.
class Started {
public:
    Started(std::vector<const char*> argv, GSubprocessLauncher* launcher) {
        argv.push_back(nullptr);
        m_process = g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
        if (!m_process) return;
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        if (char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr)) {
            m_line = line;
            g_free(line);
        }
        g_object_unref(out);
    }
    ~Started() {
        if (!m_process) return;
        g_subprocess_send_signal(m_process, SIGTERM);
        g_subprocess_wait(m_process, nullptr, nullptr);
        g_object_unref(m_process);
    }
    const std::string& FirstLine() const { return m_line; }

private:
    GSubprocess* m_process = nullptr;
    std::string m_line;
};

GSubprocessLauncher* Launcher() {
    return g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
}

// Turns the main context until `done` or the deadline.
template <typename Done>
bool TurnUntil(Done done, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

void SetMetered(const std::string& busAddress, unsigned metered) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_TRUE(bus);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
        "org.ferrovane.Test", "SetMetered", g_variant_new("(u)", metered), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    EXPECT_TRUE(reply) << (error ? error->message : "");
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_object_unref(bus);
}

TEST(MeteredNetwork, FollowsWhatNetworkManagerSays) {
    GSubprocessLauncher* launcher = Launcher();
    Started bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                launcher);
    ASSERT_FALSE(bus.FirstLine().empty()) << "dbus-daemon did not start";
    // GIO's monitor is made once a process, on first use: the bus is set before.
    g_subprocess_launcher_setenv(launcher, "DBUS_SYSTEM_BUS_ADDRESS", bus.FirstLine().c_str(),
                                 TRUE);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.FirstLine().c_str(), 1);
    const std::string standIn =
        std::string(FERROVANE_SOURCE_DIR) + "/tests/support/network_manager_standin.py";
    Started networkManager(
        {FERROVANE_PYTHON3, standIn.c_str(), std::to_string(kMeteredGuessNo).c_str()}, launcher);
    ASSERT_EQ(networkManager.FirstLine(), "ready");

    std::vector<bool> heard;
    CMeteredNetwork watch([&](bool metered) { heard.push_back(metered); });
    EXPECT_FALSE(watch.Metered());

    SetMetered(bus.FirstLine(), kMeteredYes);
    ASSERT_TRUE(TurnUntil([&] { return heard.size() == 1; }));
    EXPECT_TRUE(heard.back());
    EXPECT_TRUE(watch.Metered());

    SetMetered(bus.FirstLine(), kMeteredNo);
    ASSERT_TRUE(TurnUntil([&] { return heard.size() == 2; }));
    EXPECT_FALSE(heard.back());
    g_object_unref(launcher);
}

}  // namespace
