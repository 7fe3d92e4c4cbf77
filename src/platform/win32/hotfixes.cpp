// The installed hotfixes, from WMI's Win32_QuickFixEngineering.

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <objbase.h>
#include <wbemidl.h>

#include "platform/win32/text.h"
#include "platform/win32/win32_system.h"

namespace platform {
namespace {

// WBEM_INFINITE, which the headers declare as an unsigned enumerator beyond LONG's range.
constexpr LONG kWaitForever = -1;

template <typename Interface>
struct Released {
  Interface* pointer = nullptr;
  Released() = default;
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  ~Released() {
    if (pointer != nullptr) pointer->Release();
  }
  Interface* operator->() const { return pointer; }
};

// COM for the calling thread, for as long as the query runs.
class ComScope {
 public:
  ComScope() : result_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  bool ok() const { return SUCCEEDED(result_); }

 private:
  HRESULT result_;
};

// A BSTR that frees itself.
class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : value_(::SysAllocString(text)) {}
  ~Bstr() { ::SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

std::optional<std::vector<std::string>> QueryHotfixes() {
  Released<IWbemLocator> locator;
  if (FAILED(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator.pointer)))) {
    return std::nullopt;
  }
  const Bstr space(L"ROOT\\CIMV2");
  Released<IWbemServices> services;
  if (FAILED(locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                    &services.pointer))) {
    return std::nullopt;
  }
  if (FAILED(::CoSetProxyBlanket(services.pointer, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                 EOAC_NONE))) {
    return std::nullopt;
  }
  const Bstr language(L"WQL");
  const Bstr query(L"SELECT * FROM Win32_QuickFixEngineering");
  Released<IEnumWbemClassObject> results;
  if (FAILED(services->ExecQuery(language.get(), query.get(),
                                 WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                 &results.pointer))) {
    return std::nullopt;
  }

  std::vector<std::string> hotfixes;
  while (true) {
    Released<IWbemClassObject> object;
    ULONG returned = 0;
    const HRESULT next = results->Next(kWaitForever, 1, &object.pointer, &returned);
    if (FAILED(next)) return std::nullopt;  // a cut-off list would look like a missing hotfix
    if (returned == 0) break;
    VARIANT id;
    ::VariantInit(&id);
    // An object without a string "HotFixID" is skipped.
    if (SUCCEEDED(object->Get(L"HotFixID", 0, &id, nullptr, nullptr)) && id.vt == VT_BSTR &&
        id.bstrVal != nullptr) {
      hotfixes.push_back(win32::Utf8FromWide(id.bstrVal));
    }
    ::VariantClear(&id);
  }
  return hotfixes;
}

}  // namespace

std::optional<std::vector<std::string>> Win32System::InstalledHotfixes() {
  const ComScope com;
  if (!com.ok()) return std::nullopt;
  // Process-wide and allowed once: when another part of the process set it already, the
  // setting in force is used.
  const HRESULT security =
      ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (FAILED(security) && security != RPC_E_TOO_LATE) return std::nullopt;
  return QueryHotfixes();
}

}  // namespace platform
