// What the host sees of the plug-in library before any request.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "plugin/framework.h"
#include "plugin/host_contract.h"
#include "plugin/nelto_action.h"
#include "tests/win/test_util.h"

// Allocation that fails on demand, to see what the host gets when the plug-in runs out of memory.
// The plug-in's code is linked into this program, so its allocations come here.
namespace {
// Read by the replacing operator new on every allocation. Tests set it only around the one host
// call under test and clear it right after, so gtest's own allocations in between still succeed.
std::atomic<bool> gFailAllocations{false};
}  // namespace

// Every plain new in this process goes to the process heap, including the plug-in's, since its
// code is linked in. While the flag is set it throws bad_alloc before touching the heap. A
// zero-byte request asks HeapAlloc for one byte, so a successful call never returns null.
void* operator new(std::size_t size) {
    if (gFailAllocations.load()) throw std::bad_alloc();
    if (void* memory = HeapAlloc(GetProcessHeap(), 0, size ? size : 1)) return memory;
    throw std::bad_alloc();
}
// Gives blocks from the replacing operator new back to the process heap they came from; a null
// pointer is ignored.
void operator delete(void* memory) noexcept {
    if (memory) HeapFree(GetProcessHeap(), 0, memory);
}
// The sized form frees the same way, ignoring the size, so sized deletes also return blocks to the
// process heap.
void operator delete(void* memory, std::size_t) noexcept {
    if (memory) HeapFree(GetProcessHeap(), 0, memory);
}

namespace nelto {
namespace {

// Copies a BSTR the activator returned and frees it, so the caller's ownership ends here. The
// length comes from SysStringLen, so embedded nulls are kept, and a null BSTR gives an empty
// string.
std::wstring Take(BSTR text) {
    std::wstring value = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return value;
}

// A host-side context that counts its references.
struct CountingContext : IBundleContext {
    // Starts at one for the test's own reference. Tests expect 2 while the activator holds it and
    // 1 again after stop. Release never deletes, since the object lives on the stack.
    LONG refs = 1;
    // Refuses every interface and clears the out pointer first, so a caller never reads a stale
    // value.
    HRESULT __stdcall QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The interlocked calls return the new count, which tests compare directly.
    ULONG __stdcall AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    ULONG __stdcall Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
};

// Loads the plug-in library from the test program's folder and resolves its two exported entry
// points. If loading or either lookup fails, the ASSERT ends SetUp and the test body does not run.
class LoadedPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        path = test::ProgramFolder() + "com.tarvesk.httpd.nelto.dll";
        module.reset(LoadLibraryW(Widen(path).c_str()));
        // GetLastError is streamed into the failure message to say why LoadLibraryW failed.
        ASSERT_TRUE(module) << GetLastError();
        getActivator = ProcAddress<QvGetBundleActivatorFn>(module.get(), "QvGetBundleActivator");
        getControllers =
            ProcAddress<QvGetActionControllersFn>(module.get(), "QvGetActionControllers");
        ASSERT_TRUE(getActivator);
        ASSERT_TRUE(getControllers);
    }
    std::string path;
    UniqueModule module;
    QvGetBundleActivatorFn getActivator = nullptr;
    QvGetActionControllersFn getControllers = nullptr;
};

// The activator is one object, and each request hands out one more reference. Two requests give a
// count of 2, and AddRef then returns 3.
TEST_F(LoadedPlugin, HandsOutTheSameActivatorWithAnAddedReferenceEachTime) {
    IBundleActivator* first = nullptr;
    IBundleActivator* second = nullptr;
    getActivator(&first, nullptr);
    getActivator(&second, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Two references handed out: one more AddRef makes three.
    EXPECT_EQ(first->AddRef(), 3u);
    // Back to two. Releasing each of the two handed-out references then brings the count to zero.
    EXPECT_EQ(first->Release(), 2u);
    first->Release();
    EXPECT_EQ(second->Release(), 0u);
    // Host releases never free it: it still answers.
    EXPECT_EQ(Take(first->GetBundleFileName()), L"com.tarvesk.httpd.nelto.dll");
    // After the count reached zero, a new request still returns the same pointer, with a fresh
    // reference that is released at the end.
    IBundleActivator* again = nullptr;
    getActivator(&again, nullptr);
    EXPECT_EQ(again, first);
    again->Release();
}

TEST_F(LoadedPlugin, BundleTextsAndInformation) {
    IBundleActivator* activator = nullptr;
    getActivator(&activator, nullptr);
    ASSERT_TRUE(activator);
    // The module path as Windows reports it, and its folder from ExtractFilePath. The symbolic
    // name and the bundle path must equal these exactly.
    const std::wstring file = Widen(ModuleFileName(module.get()));
    const std::wstring folder = Widen(ExtractFilePath(Narrow(file)));
    EXPECT_EQ(activator->GetBundleHandle(), module.get());
    EXPECT_EQ(Take(activator->GetBundleSymbolicName()), file);
    EXPECT_EQ(Take(activator->GetBundlePath()), folder);
    EXPECT_EQ(Take(activator->GetBundleFileName()), L"com.tarvesk.httpd.nelto.dll");
    // All five calls run before the loop starts, and Take frees each returned BSTR once.
    for (BSTR empty : {activator->GetBundleProvider(), activator->GetBundleDescription(), activator->GetBundleCopyRight(),
                       activator->GetBundleCategory(), activator->GetBundleDependence()}) {
        EXPECT_EQ(Take(empty), L"");
    }
    // Eight "label : value" lines with labels padded to one width. They are joined by \n\r (in
    // that order), with no separator after the last; the five empty texts show as nothing after
    // the colon.
    EXPECT_EQ(Take(activator->GetBundleInformation()),
              L"Bundle-Provider     : \n\rBundle-Description  : \n\rBundle-Category     : \n\r"
              L"Bundle-CopyRight    : \n\rBundle-SymbolicName : " + file +
                  L"\n\rBundle-Dependence   : \n\rBundle-Path         : " + folder +
                  L"\n\rBundle-FileName     : com.tarvesk.httpd.nelto.dll");
    // ToString answers with the activator's class name.
    EXPECT_EQ(Take(activator->ToString()), L"TQvHttpProfilerBundleActivator");
    IUnknown* unknown = nullptr;
    // The activator's own interface succeeds and adds a reference, released next. An unrelated
    // interface is refused.
    EXPECT_EQ(activator->QueryInterface(IID_IBundleActivator, reinterpret_cast<void**>(&unknown)), S_OK);
    if (unknown) unknown->Release();
    EXPECT_EQ(activator->QueryInterface(IID_IQvActionContext, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
    // Balances the reference from getActivator.
    activator->Release();
}

TEST_F(LoadedPlugin, StartKeepsTheContextAndStopReleasesIt) {
    IBundleActivator* activator = nullptr;
    getActivator(&activator, nullptr);
    ASSERT_TRUE(activator);
    // Lives on the stack, so its count must be back to 1 before it goes out of scope.
    CountingContext context;
    // Through the C vtable, as a host in another language calls it.
    auto* vtbl = *reinterpret_cast<IBundleActivatorVtbl**>(activator);
    // Start keeps the context, taking a reference: 1 becomes 2.
    EXPECT_EQ(vtbl->start(activator, &context), S_OK);
    EXPECT_EQ(context.refs, 2);
    // Stop gives that reference back: 2 becomes 1.
    EXPECT_EQ(vtbl->stop(activator, &context), S_OK);
    EXPECT_EQ(context.refs, 1);
    activator->Release();
}

TEST_F(LoadedPlugin, DescribesTheTwelveActionsInDeclarationOrder) {
    std::uint32_t count = 0;
    // One controller record is exposed, with its host, path and method table.
    const QvControllerInfo* controllers = getControllers(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(controllers[0].ClassName, L"TQvNeltoAction");
    EXPECT_STREQ(controllers[0].Host, L"nelto");
    EXPECT_STREQ(controllers[0].Path, L"/rezaManager");
    const wchar_t* expected[] = {L"loginREZA", L"getDeclareStateInfo", L"getPersonInfos", L"checkPersonInfos",
                                 L"savePersonInfos", L"syncSalaryData", L"startRezaSoft", L"getKJSDSBGBInfos",
                                 L"callREZAFunc", L"existCompany", L"getCompanyInfos", L"updatePersonInfos"};
    // ASSERT rather than EXPECT, so the loop below never indexes past a shorter Methods table.
    ASSERT_EQ(controllers[0].MethodCount, std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const QvRequestMappingInfo& m = controllers[0].Methods[i];
        EXPECT_STREQ(m.Resource, expected[i]);
        EXPECT_STREQ(m.Version, L"1.0");
        EXPECT_STREQ(m.AliasName, L"");
        EXPECT_EQ(m.RequestMethod, reqAll);
        EXPECT_EQ(m.InvokeMethod, invokeAsync);
        EXPECT_NE(m.Invoke, nullptr);
        // With a null context, Invoke does nothing and answers 0.
        EXPECT_EQ(m.Invoke(nullptr), 0) << "no context, no action";
    }
}

// The names in the export directory of a loaded module.
std::vector<std::string> ExportNames(HMODULE module) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::vector<std::string> result;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) result.emplace_back(reinterpret_cast<const char*>(base + names[i]));
    return result;
}

// The PE format keeps the export name table sorted, so the expected list is alphabetical.
// Comparing exact strings fails on any stdcall decoration such as a leading underscore or an @N
// suffix.
TEST_F(LoadedPlugin, ExportsExactlyTheTwoEntryPointsUndecorated) {
    EXPECT_EQ(ExportNames(module.get()), (std::vector<std::string>{"QvGetActionControllers", "QvGetBundleActivator"}));
}

// In-process: the kept context before start, during and after stop.
TEST(BundleActivator, ContextOnlyBetweenStartAndStop) {
    // Uses the class directly, since its code is linked into this test program; GetInstance
    // returns the same object on each call.
    TQvHttpProfilerBundleActivator* activator = TQvHttpProfilerBundleActivator::GetInstance();
    EXPECT_EQ(activator, TQvHttpProfilerBundleActivator::GetInstance());
    EXPECT_FALSE(activator->LifeOwner());
    EXPECT_EQ(activator->GetBundleContext(), nullptr);
    CountingContext context;
    activator->start(&context);
    // The getter hands out an added reference. The count goes 1 (test), 2 (start), 3 (getter),
    // then back to 2 after the release below.
    IBundleContext* kept = activator->GetBundleContext();
    EXPECT_EQ(kept, &context);
    if (kept) kept->Release();
    // Stop drops the kept reference, 2 becomes 1, and the getter answers null again.
    activator->stop(&context);
    EXPECT_EQ(activator->GetBundleContext(), nullptr);
    EXPECT_EQ(context.refs, 1);
    TQvHttpProfilerBundleActivator::FreeInstance();
}

// Out of memory inside a method the host calls: a failure answer, never an exception.
TEST(BundleActivator, NoExceptionReachesTheHost) {
    IBundleActivator* activator = TQvHttpProfilerBundleActivator::GetInstance();
    // A name for the failure message and a captureless lambda, which converts to a plain function
    // pointer.
    struct Case { const char* name; BSTR (*call)(IBundleActivator*); };
    const Case cases[] = {
        {"ToString", [](IBundleActivator* a) { return a->ToString(); }},
        {"GetBundleInformation", [](IBundleActivator* a) { return a->GetBundleInformation(); }},
        {"GetBundleSymbolicName", [](IBundleActivator* a) { return a->GetBundleSymbolicName(); }},
        {"GetBundlePath", [](IBundleActivator* a) { return a->GetBundlePath(); }},
        {"GetBundleFileName", [](IBundleActivator* a) { return a->GetBundleFileName(); }},
    };
    for (const Case& c : cases) {
        gFailAllocations = true;
        // bad_alloc raised inside the call must become a null BSTR, not escape to the host.
        BSTR text = c.call(activator);
        gFailAllocations = false;
        EXPECT_EQ(text, nullptr) << c.name;
        SysFreeString(text);
        // Calling again with memory back shows the failed call left nothing broken.
        text = c.call(activator);
        EXPECT_NE(text, nullptr) << c.name << " answers again once memory is back";
        SysFreeString(text);
    }
    // The action entry points: a false answer.
    std::uint32_t count = 0;
    const QvControllerInfo* controllers = NeltoControllers(&count);
    ASSERT_NE(controllers, nullptr);
    // A non-null context, unlike the null one tested earlier. Its reference count is fixed at 1,
    // and every host operation fails or is unimplemented.
    struct NoHost : IQvActionContext {
        HRESULT __stdcall QueryInterface(REFIID, void** object) override {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG __stdcall AddRef() override { return 1; }
        ULONG __stdcall Release() override { return 1; }
        void* __stdcall Implementor() override { return this; }
        BSTR __stdcall ToString() override { return nullptr; }
        HRESULT __stdcall GetRequest(IQvActionRequest**) override { return E_FAIL; }
        HRESULT __stdcall GetResponse(IQvActionResponse**) override { return E_FAIL; }
        HRESULT __stdcall HostOperation3() override { return E_NOTIMPL; }
        HRESULT __stdcall HostOperation4() override { return E_NOTIMPL; }
        HRESULT __stdcall HostOperation5() override { return E_NOTIMPL; }
        HRESULT __stdcall HostOperation6() override { return E_NOTIMPL; }
        HRESULT __stdcall HostOperation7() override { return E_NOTIMPL; }
    } context;
    gFailAllocations = true;
    // The first action, run while allocations fail, answers false instead of throwing.
    const QvBool answer = controllers[0].Methods[0].Invoke(&context);
    gFailAllocations = false;
    EXPECT_EQ(answer, 0);
    TQvHttpProfilerBundleActivator::FreeInstance();
}

}  // namespace
}  // namespace nelto
