// kv3_fake_dnsapi.dll (see fake_dnsapi.h): the five DNS-SD registration calls of dnsapi.dll
// as the WindowsAnnouncer uses them, answered as the test's script says. Its answers are made
// on one thread of its own, started at the first call that needs it; it and the state it
// touches last until the process ends (the DLL is never unloaded while a test runs).

#define KV3_FAKE_DNSAPI_BUILD
#include "core/discovery/fake_dnsapi.h"

#include <windns.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD REQUEST_PENDING = 9506;  // DNS_REQUEST_PENDING

// One answer to come: a registration's (`registration` set) or a deregistration's.
struct Answer {
  // Handles start at 1, so 0 can mark a deregistration, which DnsServiceRegisterCancel must never
  // match.
  std::uint64_t registration = 0;  // its cancel handle; 0 for a deregistration
  PDNS_SERVICE_REGISTER_COMPLETE callback = nullptr;
  void* context = nullptr;
  PDNS_SERVICE_INSTANCE instance = nullptr;  // handed to the callback on success
  DWORD status = ERROR_SUCCESS;
  Clock::time_point due;
  // A held answer is passed over even when its due time has come, until a release or an honoured
  // cancel clears this.
  bool held = false;
  std::string name;
};

// Everything here is guarded by `mutex`. `live` holds the instances handed out or waiting in an
// answer and not yet freed; it is how a request with a stale instance and a second free are
// recognised. `answering` counts answers already taken off the list whose callback has not
// returned.
struct State {
  std::mutex mutex;
  std::condition_variable wake;
  FakeDnsScript script;
  std::vector<std::wstring> taken;
  std::string calls;
  std::list<Answer> answers;
  int answering = 0;
  std::set<PDNS_SERVICE_INSTANCE> live;
  int bad_frees = 0;
  std::uint64_t next_registration = 1;
  bool thread_started = false;
};

// Never destroyed: the answering thread may still wait on it while the process ends.
State& state() {
  static State* instance = new State;
  return *instance;
}

std::string utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  // With a length of -1 the size includes the terminator: "ab" needs 3 bytes, and the last one is
  // cut off again below.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size) - 1);
  return out;
}

wchar_t* copy(const wchar_t* text) {
  if (!text) return nullptr;
  const std::size_t length = wcslen(text);
  auto* out = new wchar_t[length + 1];
  std::memcpy(out, text, (length + 1) * sizeof(wchar_t));
  return out;
}

// Makes a deep copy, so the result shares no memory with the arguments and destroy() can free
// every part of it. Adding an instance to `live` is left to the caller.
PDNS_SERVICE_INSTANCE make_instance(PCWSTR name, PCWSTR host, const IP4_ADDRESS* ip4,
                                    const IP6_ADDRESS* ip6, WORD port, WORD priority,
                                    WORD weight, DWORD count, PCWSTR* keys, PCWSTR* values) {
  auto* instance = new DNS_SERVICE_INSTANCE{};
  instance->pszInstanceName = copy(name);
  instance->pszHostName = copy(host);
  if (ip4) instance->ip4Address = new IP4_ADDRESS(*ip4);
  if (ip6) instance->ip6Address = new IP6_ADDRESS(*ip6);
  instance->wPort = port;
  instance->wPriority = priority;
  instance->wWeight = weight;
  instance->dwPropertyCount = count;
  // With no properties the arrays still get one null element, so both pointers are non-null and
  // destroy() can delete them the same way.
  instance->keys = new PWSTR[count ? count : 1]{};
  instance->values = new PWSTR[count ? count : 1]{};
  for (DWORD i = 0; i < count; ++i) {
    instance->keys[i] = copy(keys[i]);
    instance->values[i] = copy(values[i]);
  }
  return instance;
}

PDNS_SERVICE_INSTANCE copy_instance(const DNS_SERVICE_INSTANCE& from) {
  return make_instance(from.pszInstanceName, from.pszHostName, from.ip4Address, from.ip6Address,
                       from.wPort, from.wPriority, from.wWeight, from.dwPropertyCount,
                       const_cast<PCWSTR*>(from.keys), const_cast<PCWSTR*>(from.values));
}

// Must mirror make_instance: arrays go with delete[], the two addresses with delete. It does not
// touch `live`, so the caller has to remove the instance there first.
void destroy(PDNS_SERVICE_INSTANCE instance) {
  if (!instance) return;
  for (DWORD i = 0; i < instance->dwPropertyCount; ++i) {
    delete[] instance->keys[i];
    delete[] instance->values[i];
  }
  delete[] instance->keys;
  delete[] instance->values;
  delete instance->ip4Address;
  delete instance->ip6Address;
  delete[] instance->pszInstanceName;
  delete[] instance->pszHostName;
  delete instance;
}

// Calls back: the instance goes to the caller on success, else it is the fake's to free.
// Without the state's mutex.
void deliver(const Answer& answer) {
  PDNS_SERVICE_INSTANCE instance = answer.instance;
  if (answer.status != ERROR_SUCCESS) {
    {
      // The lock ends before the callback below. The mutex is not recursive, and a callback that
      // frees its instance or registers again would lock it a second time on the same thread.
      std::lock_guard lock(state().mutex);
      state().live.erase(instance);
    }
    destroy(instance);
    instance = nullptr;
  }
  answer.callback(answer.status, answer.context, instance);
}

// The answering thread's endless loop. After each wait it searches the list afresh, because a new
// answer, a cancel, a release or a reset may have changed it meanwhile; no iterator is kept across
// a wait.
void answer_due() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  for (;;) {
    auto next = s.answers.end();
    for (auto it = s.answers.begin(); it != s.answers.end(); ++it) {
      // Picks the earliest due among those not held. The strict comparison leaves equal times in
      // the order they were queued.
      if (!it->held && (next == s.answers.end() || it->due < next->due)) next = it;
    }
    if (next == s.answers.end()) {
      s.wake.wait(lock);
    } else if (next->due > Clock::now()) {
      s.wake.wait_until(lock, next->due);
    } else {
      // The answer is copied and erased before the mutex is released, so a cancel or reset during
      // the callback can no longer find it. Raising `answering` under the same lock keeps
      // fake_dnsapi_unanswered from dropping to 0 while the callback runs.
      const Answer answer = *next;
      s.answers.erase(next);
      ++s.answering;
      lock.unlock();
      deliver(answer);
      lock.lock();
      --s.answering;
    }
  }
}

// Queues `answer` (the state's mutex held), or returns true when the caller is to deliver it
// at once itself.
bool queue_locked(State& s, Answer answer) {
  // The caller holds the mutex here and so cannot deliver yet; true tells it to do so after
  // unlocking.
  if (s.script.answer == FAKE_DNS_AT_ONCE) return true;
  if (!s.thread_started) {
    std::thread(answer_due).detach();  // see the file's comment
    s.thread_started = true;
  }
  // The due time is set for held answers as well. One released after its delay has passed
  // therefore goes out immediately, an earlier one still waits for the rest.
  answer.due = Clock::now() + std::chrono::milliseconds(s.script.delay_ms);
  s.answers.push_back(std::move(answer));
  s.wake.notify_all();
  return false;
}

// Builds one line of the call log, in the form "register NAME HOST:PORT interface N txt a=1;b=2".
// A null value is written like an empty one, as "a=".
std::string registration_line(const DNS_SERVICE_REGISTER_REQUEST& request) {
  const DNS_SERVICE_INSTANCE& instance = *request.pServiceInstance;
  std::string line = "register " + utf8(instance.pszInstanceName) + " " +
                     utf8(instance.pszHostName) + ":" + std::to_string(instance.wPort) +
                     " interface " + std::to_string(request.InterfaceIndex) + " txt ";
  for (DWORD i = 0; i < instance.dwPropertyCount; ++i) {
    if (i > 0) line += ";";
    line += utf8(instance.keys[i]) + "=" + utf8(instance.values[i]);
  }
  return line;
}

// Needs the state's mutex held, since it reads `live`. The instance must be one made here and not
// yet freed; its pointer is only looked up, so a stale one is never followed.
bool valid(const DNS_SERVICE_REGISTER_REQUEST* request) {
  return request && request->Version == 1 && request->pServiceInstance &&
         request->pRegisterCompletionCallback &&
         state().live.count(request->pServiceInstance) == 1;
}

// Registers or deregisters `request`: the answer is queued, or made before returning.
DWORD request_answer(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL cancel,
                     bool registering) {
  State& s = state();
  Answer answer;
  {
    std::lock_guard lock(s.mutex);
    if (!valid(request)) {
      s.calls += registering ? "register (not valid)\n" : "deregister (not valid)\n";
      return ERROR_INVALID_PARAMETER;
    }
    // The name cannot be null: DnsServiceConstructInstance refuses a null name, and only known
    // instances get this far.
    const std::wstring full_name = request->pServiceInstance->pszInstanceName;
    answer.name = utf8(full_name.c_str());
    s.calls += (registering ? registration_line(*request) : "deregister " + answer.name) + "\n";
    // A refusal is the direct return value: no callback follows, and so it comes before an
    // instance is copied. Deregistrations are not refused by this setting.
    if (registering && s.script.answer == FAKE_DNS_REFUSE) return s.script.status;
    answer.callback = request->pRegisterCompletionCallback;
    answer.context = request->pQueryContext;
    // The answer carries its own copy, so the caller may free the request's instance before the
    // callback runs.
    answer.instance = copy_instance(*request->pServiceInstance);
    s.live.insert(answer.instance);
    if (registering) {
      // A taken name is still accepted here and the conflict is reported through the callback.
      // Names are compared exactly, upper and lower case included.
      const bool taken =
          std::find(s.taken.begin(), s.taken.end(), full_name) != s.taken.end();
      answer.status = taken ? s.script.conflict_status : s.script.status;
      answer.held = s.script.answer == FAKE_DNS_HOLD;
      answer.registration = s.next_registration++;
      // The handle is a number stored in the pointer field, not an address. It is written before
      // the answer is queued, so a cancel can use it as soon as the call returns.
      if (cancel) cancel->reserved = reinterpret_cast<void*>(answer.registration);
    }
    if (!queue_locked(s, answer)) return REQUEST_PENDING;
  }
  // Reached only for answers made at once: the callback runs on the caller's thread and has
  // finished before the caller sees REQUEST_PENDING.
  deliver(answer);
  return REQUEST_PENDING;
}

}  // namespace

extern "C" {

__declspec(dllexport) PDNS_SERVICE_INSTANCE WINAPI DnsServiceConstructInstance(
    PCWSTR name, PCWSTR host, PIP4_ADDRESS ip4, PIP6_ADDRESS ip6, WORD port, WORD priority,
    WORD weight, DWORD count, PCWSTR* keys, PCWSTR* values) {
  if (!name || (count > 0 && (!keys || !values))) return nullptr;
  PDNS_SERVICE_INSTANCE instance =
      make_instance(name, host, ip4, ip6, port, priority, weight, count, keys, values);
  std::lock_guard lock(state().mutex);
  state().live.insert(instance);
  return instance;
}

// Removal from `live` decides who frees: a second free, a foreign pointer or null is counted and
// otherwise ignored, without reading the memory behind it.
__declspec(dllexport) VOID WINAPI DnsServiceFreeInstance(PDNS_SERVICE_INSTANCE instance) {
  {
    std::lock_guard lock(state().mutex);
    if (state().live.erase(instance) == 0) {
      ++state().bad_frees;
      return;
    }
  }
  destroy(instance);
}

__declspec(dllexport) DWORD WINAPI DnsServiceRegister(PDNS_SERVICE_REGISTER_REQUEST request,
                                                      PDNS_SERVICE_CANCEL cancel) {
  return request_answer(request, cancel, true);
}

__declspec(dllexport) DWORD WINAPI DnsServiceDeRegister(PDNS_SERVICE_REGISTER_REQUEST request,
                                                        PDNS_SERVICE_CANCEL cancel) {
  return request_answer(request, cancel, false);
}

// Finds only answers still in the list. One that was made at once or is already being delivered
// gives ERROR_NOT_FOUND.
__declspec(dllexport) DWORD WINAPI DnsServiceRegisterCancel(PDNS_SERVICE_CANCEL cancel) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto registration = cancel ? reinterpret_cast<std::uintptr_t>(cancel->reserved) : 0;
  const auto it = std::find_if(s.answers.begin(), s.answers.end(), [&](const Answer& a) {
    return registration != 0 && a.registration == registration;
  });
  if (it == s.answers.end()) {
    s.calls += "cancel (nothing pending)\n";
    return ERROR_NOT_FOUND;
  }
  s.calls += "cancel " + it->name + "\n";
  // An honoured cancel does not drop the answer: it is delivered right away with ERROR_CANCELLED
  // and no instance. Otherwise the call still returns success, but the answer keeps its status,
  // hold and due time.
  if (s.script.honour_cancel) {
    it->status = ERROR_CANCELLED;
    it->held = false;
    it->due = Clock::now();
    s.wake.notify_all();
  }
  return ERROR_SUCCESS;
}

// Starts a test afresh with the given script, or the default one for null. Queued answers are
// dropped without a callback. `next_registration` runs on, so a handle from before cannot match a
// later registration, and `thread_started` stays because the thread lives on.
KV3_FAKE_DNSAPI void fake_dnsapi_reset(const FakeDnsScript* script) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.script = script ? *script : FakeDnsScript{};
  s.taken.clear();
  s.calls.clear();
  for (Answer& answer : s.answers) {
    s.live.erase(answer.instance);
    destroy(answer.instance);
  }
  s.answers.clear();
  // Instances still held by a caller are forgotten here, so freeing one after the reset counts as
  // a bad free.
  s.live.clear();
  s.bad_frees = 0;
}

KV3_FAKE_DNSAPI void fake_dnsapi_take_name(const wchar_t* full_name) {
  std::lock_guard lock(state().mutex);
  state().taken.emplace_back(full_name);
}

KV3_FAKE_DNSAPI void fake_dnsapi_release() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (Answer& answer : s.answers) answer.held = false;
  s.wake.notify_all();
}

// Returns the full length without the terminator, even when the text is cut: a log of 10
// characters and a size of 5 copy 4 characters and a zero, and return 10. A null buffer just asks
// for the length.
KV3_FAKE_DNSAPI std::size_t fake_dnsapi_calls(char* buffer, std::size_t size) {
  std::lock_guard lock(state().mutex);
  const std::string& calls = state().calls;
  if (buffer && size > 0) {
    const std::size_t n = std::min(size - 1, calls.size());
    std::memcpy(buffer, calls.data(), n);
    buffer[n] = '\0';
  }
  return calls.size();
}

// Adds the answers in the list, held ones included, to those whose callback is running on the
// answering thread; 0 means that thread has nothing left to deliver.
KV3_FAKE_DNSAPI int fake_dnsapi_unanswered() {
  std::lock_guard lock(state().mutex);
  return static_cast<int>(state().answers.size()) + state().answering;
}

KV3_FAKE_DNSAPI int fake_dnsapi_live_instances() {
  std::lock_guard lock(state().mutex);
  return static_cast<int>(state().live.size());
}

KV3_FAKE_DNSAPI int fake_dnsapi_bad_frees() {
  std::lock_guard lock(state().mutex);
  return state().bad_frees;
}

}  // extern "C"
