// The announcer on Windows against kv3_fake_dnsapi.dll, a stand-in for dnsapi.dll that
// answers as each case scripts it (fake_dnsapi.h) and records what it was asked: what is
// registered (names, host, port, TXT, interface), the name a conflict moves to, what a
// withdraw and a new port take off, a refusal's INFO line, and a closing while the system
// has not answered. Nothing here reaches a network.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/discovery/fake_dnsapi.h"
#include "discovery/windows_announcer.h"
#include "support/wait_until.h"

namespace kv3 {
namespace {

using test::wait_until;

const std::string NAME = "Kestrova3 Bridge on navpc";
const std::string SELF = "urn:mrn:signalk:uuid:c0d79334-4e25-4245-8892-54e8ccc8021d";

// Gives three services with Signal K and only the web service without it, in the order
// bridge_services returns them. The expected call lists below rely on that order.
std::vector<ServiceDescription> services(int port, bool signalk = true) {
  BridgeServiceInfo info{NAME, port, "9.8.7", std::nullopt};
  if (signalk) info.signalk_self_urn = SELF;
  return bridge_services(info);
}

// Worked out from the machine running the test, so the expectations hold on any host. A name with
// no dot makes find return npos, and substr then keeps all of it.
std::string our_host() {
  const std::string host = local_host_name();
  return host.substr(0, host.find('.')) + ".local";
}

// With NAME and "_http._tcp" this gives "Kestrova3 Bridge on navpc._http._tcp.local".
std::string full_name(const std::string& name, const std::string& type) {
  return name + "." + type + ".local";
}

// The fake's line for `service` registered under `name`.
std::string registration(const ServiceDescription& service, const std::string& name,
                         std::uint32_t interface_index = 0) {
  // Pairs are joined by semicolons with none in front of the first, as in "txtvers=1;roles=master,
  // main;self=...".
  std::string txt;
  for (const auto& [key, value] : service.txt) {
    txt += (txt.empty() ? "" : ";") + key + "=" + value;
  }
  // For the web service on a host called navpc the line reads "register Kestrova3 Bridge on
  // navpc._http._tcp.local navpc.local:5001 interface 0 txt path=/preview". It must match the
  // fake's text character for character.
  return "register " + full_name(name, service.type) + " " + our_host() + ":" +
         std::to_string(service.port) + " interface " + std::to_string(interface_index) +
         " txt " + txt;
}

// The fake's lines for every one of `wanted` under `name`.
std::vector<std::string> registrations(const std::vector<ServiceDescription>& wanted,
                                       const std::string& name, std::uint32_t interface_index = 0) {
  std::vector<std::string> lines;
  for (const ServiceDescription& service : wanted) {
    lines.push_back(registration(service, name, interface_index));
  }
  return lines;
}
// "deregister {full name}" or "cancel {full name}" for every one of `wanted`.
std::vector<std::string> named(const std::string& call, const std::vector<ServiceDescription>& wanted,
                               const std::string& name) {
  std::vector<std::string> lines;
  for (const ServiceDescription& service : wanted) {
    lines.push_back(call + " " + full_name(name, service.type));
  }
  return lines;
}
// Puts the expected stages of a test end to end, so that one comparison checks both the calls and
// their order.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string announced_line(const std::string& name) {
  return "Announced on the network as \"" + name + "\" (" + our_host() + ")";
}

std::wstring fake_dnsapi_path() {
  wchar_t path[MAX_PATH] = {};
  // GetModuleHandleW finds only a DLL already loaded in this process. Passing its full path makes
  // the announcer use that same module, and so the same script and call record that the tests set
  // and read.
  GetModuleFileNameW(GetModuleHandleW(L"kv3_fake_dnsapi.dll"), path, MAX_PATH);
  return path;
}

std::wstring wide(const std::string& text) {
  // A length of -1 makes the conversion include the closing NUL, so "abc" gives a size of 4. The
  // resize below drops that last character again.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  out.resize(static_cast<std::size_t>(size) - 1);
  return out;
}

class WindowsAnnouncerTest : public testing::Test {
 protected:
  // The fake's state outlives a single test, so it is put back to its defaults before each one.
  WindowsAnnouncerTest() { fake_dnsapi_reset(nullptr); }
  ~WindowsAnnouncerTest() override {
    // The announcer has to go first. Its callbacks use mutex_, info_ and changes_, which are
    // declared after announcer_ and would therefore be destroyed before it if this were left to
    // the members' own destruction. Waiting for the answers next keeps a late one from running
    // into the following test.
    announcer_.reset();
    EXPECT_TRUE(answered());
    EXPECT_EQ(fake_dnsapi_bad_frees(), 0);
  }

  // Resets the fake as well as setting its answers, so it belongs before announce() and before any
  // name is marked as taken.
  void script(const FakeDnsScript& script) { fake_dnsapi_reset(&script); }

  // Builds the announcer under test and keeps it in announcer_, so a test can close it early with
  // reset(). Tests that need a script set it before the first announce.
  WindowsAnnouncer& announcer(const std::wstring& library = fake_dnsapi_path()) {
    AnnouncerEvents events;
    // The callbacks may arrive on another thread than the test's, so they and the readers below
    // share one mutex.
    events.info = [this](const std::string& message) {
      std::lock_guard lock(mutex_);
      info_.push_back(message);
    };
    events.changed = [this] {
      std::lock_guard lock(mutex_);
      ++changes_;
    };
    announcer_ = std::make_unique<WindowsAnnouncer>(std::move(events), library);
    return *announcer_;
  }

  bool announced_as(const std::string& name) {
    return wait_until([&] {
      // One snapshot is taken per try, so the flag and the name belong to the same moment.
      const Announcement now = announcer_->current();
      return now.announced && now.service_name == name;
    });
  }
  static bool answered() {
    return wait_until([] { return fake_dnsapi_unanswered() == 0; });
  }

  static std::vector<std::string> calls() {
    // The first call, with no buffer, asks how much room the text needs, and one byte is added for
    // the closing NUL. Reading through c_str() below stops at the first NUL, so unused bytes at
    // the end do not become part of the last line.
    std::string text(fake_dnsapi_calls(nullptr, 0) + 1, '\0');
    fake_dnsapi_calls(text.data(), text.size());
    std::vector<std::string> lines;
    std::istringstream in(text.c_str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static std::vector<std::string> calls_from(std::size_t first) {
    const auto all = calls();
    // The start is held to the size of the list, so asking from beyond the end gives an empty list
    // and not an invalid iterator.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
  }
  // Returns a copy made under the lock, so a test can compare it while further messages come in.
  std::vector<std::string> info() {
    std::lock_guard lock(mutex_);
    return info_;
  }
  int changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  std::unique_ptr<WindowsAnnouncer> announcer_;

 private:
  std::mutex mutex_;
  std::vector<std::string> info_;
  int changes_ = 0;
};

// One way of announcing: which services, on which interface, and how the fake answers. The text in
// `what` becomes part of the test's name, so it must be letters, digits or underscores.
struct AnnounceCase {
  const char* what;
  bool signalk;
  std::uint32_t interface_index;
  int answer;
};
void PrintTo(const AnnounceCase& c, std::ostream* out) { *out << c.what; }

class Announcing : public WindowsAnnouncerTest,
                   public testing::WithParamInterface<AnnounceCase> {};

TEST_P(Announcing, RegistersEveryServiceSaysSoOnceAndTakesThemOffAtTheEnd) {
  const AnnounceCase& c = GetParam();
  script({.answer = c.answer});
  const auto wanted = services(5001, c.signalk);
  announcer().announce(wanted, c.interface_index);
  ASSERT_TRUE(announced_as(NAME)) << testing::PrintToString(calls());

  const auto registered = registrations(wanted, NAME, c.interface_index);
  // The whole record is compared, so a repeated, additional or reordered call fails the test as
  // much as a missing one.
  EXPECT_EQ(calls(), registered);
  // A single line covers the whole set, even when three services were registered.
  EXPECT_EQ(info(), std::vector<std::string>{announced_line(NAME)});
  EXPECT_EQ(announcer_->current(), (Announcement{true, NAME, our_host()}));
  // Only a lower bound is checked, because the number of change notices on the way to being
  // announced is left open.
  EXPECT_GE(changes(), 1);

  announcer_.reset();  // the program closing
  // Closing adds one deregister for each service, in the order of registration, and nothing else.
  EXPECT_EQ(calls(), joined({registered, named("deregister", wanted, NAME)}));
  EXPECT_TRUE(answered());
  EXPECT_EQ(fake_dnsapi_live_instances(), 0);  // every instance given back
}

INSTANTIATE_TEST_SUITE_P(
    WindowsAnnouncer, Announcing,
    testing::Values(AnnounceCase{"TheWebServiceOnEveryInterface", false, 0, FAKE_DNS_LATER},
                    AnnounceCase{"SignalKsTooOnOneInterface", true, 7, FAKE_DNS_LATER},
                    AnnounceCase{"AnsweredBeforeTheCallReturns", true, 0, FAKE_DNS_AT_ONCE}),
    [](const auto& info) { return std::string(info.param.what); });

// `status` is what the fake answers for a name in `taken`, and `moves_to` is the name that all the
// services must end up with.
struct ConflictCase {
  const char* what;
  DWORD status;
  std::vector<std::string> taken;
  std::string moves_to;
};
void PrintTo(const ConflictCase& c, std::ostream* out) { *out << c.what; }

class NameConflict : public WindowsAnnouncerTest,
                     public testing::WithParamInterface<ConflictCase> {};

TEST_P(NameConflict, MovesEveryServiceToTheNextFreeNumberedName) {
  const ConflictCase& c = GetParam();
  script({.conflict_status = c.status});
  // Only the web service's name is taken at each step; the two Signal K names stay free. All three
  // must still move together, so that one instance name stands for the whole bridge.
  for (const std::string& name : c.taken) {
    fake_dnsapi_take_name(wide(full_name(name, HTTP_SERVICE_TYPE)).c_str());
  }
  const auto wanted = services(5001);
  announcer().announce(wanted, 0);
  ASSERT_TRUE(announced_as(c.moves_to)) << testing::PrintToString(calls());
  // The final name can be announced while answers for an earlier name are still due. The checks on
  // calls and instances below need those settled.
  ASSERT_TRUE(answered());

  const auto all = calls();
  ASSERT_GE(all.size(), wanted.size());
  // Only the last three calls are compared exactly. What comes before them depends on how far each
  // earlier name had got when its conflict was reported.
  const std::vector<std::string> last(all.end() - static_cast<std::ptrdiff_t>(wanted.size()),
                                      all.end());
  EXPECT_EQ(last, registrations(wanted, c.moves_to));
  // What the earlier names had is taken off (or their registrations called off).
  for (const std::string& line : all) {
    EXPECT_EQ(line.find("(nothing pending)"), std::string::npos) << line;
  }
  // Names given up on the way leave no INFO line.
  EXPECT_EQ(info(), std::vector<std::string>{announced_line(c.moves_to)});
  // One instance per service remains; those made for the earlier names have been given back.
  EXPECT_EQ(fake_dnsapi_live_instances(), static_cast<int>(wanted.size()));
}

// The last case has to move twice: the plain name and "(2)" are both taken, so it settles on
// "(3)".
INSTANTIATE_TEST_SUITE_P(
    WindowsAnnouncer, NameConflict,
    testing::Values(
        ConflictCase{"RcodeYxdomain", DNS_ERROR_RCODE_YXDOMAIN, {NAME}, NAME + " (2)"},
        ConflictCase{"AlreadyExists", ERROR_ALREADY_EXISTS, {NAME}, NAME + " (2)"},
        ConflictCase{"RecordAlreadyExistsTwice", DNS_ERROR_RECORD_ALREADY_EXISTS,
                     {NAME, NAME + " (2)"}, NAME + " (3)"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(WindowsAnnouncerTest, WithdrawTakesEveryServiceOffOnce) {
  const auto wanted = services(5001);
  announcer().announce(wanted, 0);
  ASSERT_TRUE(announced_as(NAME));
  // Marks where the announcing ends, so that only the calls made by withdrawing are compared.
  const std::size_t before = calls().size();
  const int changed = changes();

  announcer_->withdraw();
  // Read without waiting: the state has to change within withdraw() itself, before the system
  // answers the deregistrations.
  EXPECT_FALSE(announcer_->current().announced);
  EXPECT_EQ(changes(), changed + 1);
  ASSERT_TRUE(answered());
  announcer_->withdraw();  // nothing left to take off
  // Three lines for two withdrawals, so the second one asked the system for nothing.
  EXPECT_EQ(calls_from(before), named("deregister", wanted, NAME));
  EXPECT_EQ(fake_dnsapi_live_instances(), 0);
  EXPECT_EQ(info(), std::vector<std::string>{announced_line(NAME)});
}

TEST_F(WindowsAnnouncerTest, ANewPortTakesTheOldOffAndAnnouncesTheNew) {
  announcer().announce(services(5001), 0);
  ASSERT_TRUE(announced_as(NAME));
  const std::size_t before = calls().size();

  const auto moved = services(5002);
  announcer_->announce(moved, 0);
  // The name is the same before and after, so announced_as(NAME) could succeed on the old state.
  // The second INFO line shows that the new registration is complete.
  ASSERT_TRUE(wait_until([&] { return info().size() == 2; }));
  EXPECT_EQ(announcer_->current(), (Announcement{true, NAME, our_host()}));
  // Deregister lines hold the name and type but no port, so the list built from `moved` also
  // describes the old services. They come off before the new ones are registered under the same
  // names.
  EXPECT_EQ(calls_from(before),
            joined({named("deregister", moved, NAME), registrations(moved, NAME)}));
  EXPECT_EQ(info(), (std::vector<std::string>{announced_line(NAME), announced_line(NAME)}));
  ASSERT_TRUE(answered());
  EXPECT_EQ(fake_dnsapi_live_instances(), static_cast<int>(moved.size()));
}

class PortChangeBeforeTheAnswer : public WindowsAnnouncerTest,
                                  public testing::WithParamInterface<bool> {};

// A slow system still has the first port's registrations when the port changes: they are
// called off, or, when the system answers them anyway, taken off again.
TEST_P(PortChangeBeforeTheAnswer, OnlyTheNewPortStays) {
  const bool honour_cancel = GetParam();
  // The delay of 200 ms keeps the first registrations unanswered while the second announce follows
  // at once.
  script({.delay_ms = 200, .honour_cancel = honour_cancel});
  const auto first = services(5001);
  const auto moved = services(5002);
  announcer().announce(first, 0);
  announcer_->announce(moved, 0);
  ASSERT_TRUE(announced_as(NAME));
  ASSERT_TRUE(answered());

  // Ignored, the cancel is followed by the first port's answers, which are taken off again.
  EXPECT_EQ(calls(), joined({registrations(first, NAME), named("cancel", first, NAME),
                             registrations(moved, NAME),
                             honour_cancel ? std::vector<std::string>{}
                                           : named("deregister", first, NAME)}));
  // One line only: the first port was replaced before it counted as announced.
  EXPECT_EQ(info(), std::vector<std::string>{announced_line(NAME)});
  EXPECT_EQ(fake_dnsapi_live_instances(), static_cast<int>(moved.size()));
}

INSTANTIATE_TEST_SUITE_P(WindowsAnnouncer, PortChangeBeforeTheAnswer, testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "CancelAnswered" : "CancelIgnored");
                         });

struct RefusalCase {
  const char* what;
  int answer;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.what; }

class Refused : public WindowsAnnouncerTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refused, SaysWhichServiceTheSystemRefusedAndAnnouncesNothing) {
  // ERROR_ACCESS_DENIED is 5 on Windows, which is the number in the expected messages. Both cases
  // must read alike, whether the call itself fails or the answer brings the error.
  script({.answer = GetParam().answer, .status = ERROR_ACCESS_DENIED});
  announcer().announce(services(5001), 0);
  // Each refused service gets its own line, so the wait is for three.
  ASSERT_TRUE(wait_until([&] { return info().size() == 3; })) << testing::PrintToString(info());
  ASSERT_TRUE(answered());
  const std::string refused = "Not announced on the network (DNS-SD): the system refused ";
  EXPECT_EQ(info(), (std::vector<std::string>{refused + "_http._tcp (error 5)",
                                              refused + "_signalk-http._tcp (error 5)",
                                              refused + "_signalk-ws._tcp (error 5)"}));
  EXPECT_FALSE(announcer_->current().announced);
  announcer_.reset();
  EXPECT_EQ(fake_dnsapi_live_instances(), 0);
  // Nothing was registered, so closing must send neither a deregister nor a cancel.
  for (const std::string& line : calls()) EXPECT_TRUE(line.starts_with("register ")) << line;
}

INSTANTIATE_TEST_SUITE_P(WindowsAnnouncer, Refused,
                         testing::Values(RefusalCase{"AtTheCall", FAKE_DNS_REFUSE},
                                         RefusalCase{"InTheAnswer", FAKE_DNS_LATER}),
                         [](const auto& info) { return std::string(info.param.what); });

class ClosingWhilePending : public WindowsAnnouncerTest,
                            public testing::WithParamInterface<bool> {};

// The system has not answered when the program closes: the closing waits a little, never
// for ever, and an answer that comes after it finds nothing freed.
TEST_P(ClosingWhilePending, NeitherHangsNorCrashes) {
  const bool honour_cancel = GetParam();
  // The fake keeps its answers back until fake_dnsapi_release(), so the announcer is closed with
  // all three registrations still open.
  script({.answer = FAKE_DNS_HOLD, .honour_cancel = honour_cancel});
  const auto wanted = services(5001);
  announcer().announce(wanted, 0);
  const auto start = std::chrono::steady_clock::now();
  announcer_.reset();
  // The 20 seconds are a generous outer bound that tells waiting from hanging on a slow machine,
  // not the time closing is expected to take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Registrations without an answer are cancelled, not deregistered.
  EXPECT_EQ(calls(), joined({registrations(wanted, NAME), named("cancel", wanted, NAME)}));
  // Has to come after the reset above, or the answers would not be late. Without it, those held
  // back would keep answered() from succeeding.
  fake_dnsapi_release();  // the late answers
  ASSERT_TRUE(answered());
  // Called off, everything came back; ignored, what the system held is left to it.
  if (honour_cancel) {
    EXPECT_EQ(fake_dnsapi_live_instances(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(WindowsAnnouncer, ClosingWhilePending, testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "CancelAnswered" : "CancelIgnored");
                         });

class WithoutRegistration : public WindowsAnnouncerTest,
                            public testing::WithParamInterface<const wchar_t*> {};

// Older Windows (and wine): no DLL, or one without DnsServiceRegister. One INFO line a
// Start.
TEST_P(WithoutRegistration, SaysSoOnceAnAnnounce) {
  WindowsAnnouncer& without = announcer(GetParam());
  without.announce(services(5001), 0);
  without.announce(services(5002), 0);
  const std::string line = not_announced_text(
      "this Windows has no DNS-SD service registration (Windows 10 1809 or later has)");
  // Checked straight after the two calls, without waiting, so each announce has to report the lack
  // before it returns.
  EXPECT_EQ(info(), (std::vector<std::string>{line, line}));
  EXPECT_FALSE(without.current().announced);
  EXPECT_TRUE(calls().empty());
}

// The first name cannot be loaded at all. The second loads on every Windows but does not export
// the registration calls, so it tests the function lookup and not the loading.
INSTANTIATE_TEST_SUITE_P(WindowsAnnouncer, WithoutRegistration,
                         testing::Values(L"kv3-no-such-library.dll", L"kernel32.dll"),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "NoSuchLibrary"
                                                              : "LibraryWithoutTheCalls");
                         });

}  // namespace
}  // namespace kv3
