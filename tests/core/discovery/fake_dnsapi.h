#pragma once
// kv3_fake_dnsapi.dll: a stand-in for the DNS-SD registration of Windows' dnsapi.dll
// (DnsServiceConstructInstance, DnsServiceFreeInstance, DnsServiceRegister,
// DnsServiceDeRegister, DnsServiceRegisterCancel) that the WindowsAnnouncer tests load in
// its place. It announces nothing: it records every call as a line of text, answers on a
// thread of its own (or as the test's script says), and counts the instances it handed out
// and got back. The test's side is below; any thread.

#include <windows.h>

#include <cstddef>

#ifdef KV3_FAKE_DNSAPI_BUILD
#define KV3_FAKE_DNSAPI extern "C" __declspec(dllexport)
#else
#define KV3_FAKE_DNSAPI extern "C" __declspec(dllimport)
#endif

// How DnsServiceRegister answers.
enum FakeDnsAnswer : int {
  FAKE_DNS_LATER = 0,    // on the fake's thread, `delay_ms` after the call
  FAKE_DNS_AT_ONCE = 1,  // before the call returns, on the caller's thread
  FAKE_DNS_REFUSE = 2,   // the call returns `status` and nothing answers
  FAKE_DNS_HOLD = 3,     // only after fake_dnsapi_release() (or a cancel, if honoured)
};

struct FakeDnsScript {
  int answer = FAKE_DNS_LATER;
  DWORD status = ERROR_SUCCESS;  // a registration's answer, or its refusal
  DWORD delay_ms = 0;
  DWORD conflict_status = DNS_ERROR_RCODE_YXDOMAIN;  // the answer for a taken name
  // A cancelled registration is answered ERROR_CANCELLED (false: a cancel is ignored).
  BOOL honour_cancel = TRUE;
};

// Forgets the calls, the taken names and the counts, and follows `script` from now on.
// Answers still due are dropped.
KV3_FAKE_DNSAPI void fake_dnsapi_reset(const FakeDnsScript* script);
// A full instance name ("Kestrova3 Bridge on navpc._http._tcp.local") that another host has.
KV3_FAKE_DNSAPI void fake_dnsapi_take_name(const wchar_t* full_name);
// Every held answer goes now (with the script's status).
KV3_FAKE_DNSAPI void fake_dnsapi_release();
// The calls so far, a line each, in UTF-8, into `buffer` (cut to `size`, 0-terminated);
// returns the whole length. Lines: "register {name} {host}:{port} interface {index} txt
// {key=value;...}", "deregister {name}", "cancel {name}".
KV3_FAKE_DNSAPI std::size_t fake_dnsapi_calls(char* buffer, std::size_t size);
// Answers not yet made (due, held or being made).
KV3_FAKE_DNSAPI int fake_dnsapi_unanswered();
// Instances handed out (made by DnsServiceConstructInstance, or passed to a completion) and
// not yet freed; and DnsServiceFreeInstance calls with an instance it never handed out.
KV3_FAKE_DNSAPI int fake_dnsapi_live_instances();
KV3_FAKE_DNSAPI int fake_dnsapi_bad_frees();
