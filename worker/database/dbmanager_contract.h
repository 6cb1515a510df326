#pragma once
// The contract between the worker and the withholding client's database library "DBManager.dll"
// in the client folder (the client's own; our stand-in implements the same).
//
// Entry point (undecorated export, looked up by name):
//   void __stdcall NewDBService(IDBService** service)
//   The caller sets *service to NULL; the library stores a new service carrying one reference,
//   which the caller releases (or leaves NULL when it has none to give).
//
// Layout. Every interface is COM-style and derives from IDBObject, which is IUnknown: slots 0..2
// are QueryInterface, AddRef and Release. The worker calls each operation by its fixed position
// in the method table; the positions in between belong to the library and are declared here as
// placeholders (ReservedN is slot N) that the worker never calls. Every method is __stdcall.
//
// Types.
//   - Texts are BSTRs (UTF-16, SysAllocStringLen: length word in front, zero after the text, no
//     zero inside). A text passed in stays the caller's and is valid for the call only; a text
//     passed out is made by the library with SysAllocString and freed by the caller with
//     SysFreeString.
//   - Booleans are 8 bits (DBBool): 0 false, anything else true.
//   - A date-time is a double: days since 1899-12-30 (day 0) with the time of day as fraction.
//   - An interface returned through an out parameter carries one reference that the caller
//     releases exactly once; on failure the out parameter stays NULL.
//
// Failures. A method that fails either reports it through its result (HRESULT, false) or raises a
// structured exception. No C++ exception crosses the boundary. The worker guards each call.
//
// Threads. All objects of one service are used on the thread that called NewDBService.

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>

typedef std::uint8_t DBBool;

struct IDBService;
struct IDBMechanism;
struct IDBConnection;
struct IDBQuery;
struct IDBFields;
struct IDBField;

typedef void(__stdcall* NewDBServiceFn)(IDBService** service);

namespace nelto::dbmanager {

inline constexpr char kLibrary[] = "DBManager.dll";
inline constexpr char kExportName[] = "NewDBService";
// The connection of the client's main database in its configuration.
inline constexpr wchar_t kMainConnection[] = L"RODUDMainCon";
// Arguments of LoadDBConfig the client uses for its own configuration.
inline constexpr std::int32_t kConfigMode = 1;
inline constexpr std::int32_t kConfigReserved = 0;

}  // namespace nelto::dbmanager

#define NELTO_DB_RESERVED(n) virtual void __stdcall Reserved##n() = 0

// Root of every object of the library; nothing beyond IUnknown is called on it.
struct IDBObject : public IUnknown {};

// Field of the current row.
struct IDBField : public IDBObject {
    NELTO_DB_RESERVED(3);
    NELTO_DB_RESERVED(4);
    NELTO_DB_RESERVED(5);
    NELTO_DB_RESERVED(6);
    NELTO_DB_RESERVED(7);
    NELTO_DB_RESERVED(8);
    virtual double __stdcall AsDateTime() = 0;          // slot 9: day count (see Types)
    virtual double __stdcall AsFloat() = 0;             // slot 10
    virtual std::int32_t __stdcall AsInteger() = 0;     // slot 11
    virtual HRESULT __stdcall AsString(BSTR* text) = 0;  // slot 12: the field's own text conversion
};

// Fields of the current row.
struct IDBFields : public IDBObject {
    NELTO_DB_RESERVED(3);
    NELTO_DB_RESERVED(4);
    NELTO_DB_RESERVED(5);
    // Slot 6: by 0-based column index.
    virtual HRESULT __stdcall FieldByIndex(std::int32_t index, IDBField** field) = 0;
    // Slot 7: by column name.
    virtual HRESULT __stdcall FieldByName(BSTR name, IDBField** field) = 0;
};

// A statement and its rows.
struct IDBQuery : public IDBObject {
    NELTO_DB_RESERVED(3);
    NELTO_DB_RESERVED(4);
    NELTO_DB_RESERVED(5);
    NELTO_DB_RESERVED(6);
    NELTO_DB_RESERVED(7);
    NELTO_DB_RESERVED(8);
    virtual std::int32_t __stdcall RecordCount() = 0;  // slot 9
    NELTO_DB_RESERVED(10);
    NELTO_DB_RESERVED(11);
    NELTO_DB_RESERVED(12);
    virtual HRESULT __stdcall GetFields(IDBFields** fields) = 0;  // slot 13
    NELTO_DB_RESERVED(14);
    NELTO_DB_RESERVED(15);
    NELTO_DB_RESERVED(16);
    NELTO_DB_RESERVED(17);
    NELTO_DB_RESERVED(18);
    NELTO_DB_RESERVED(19);
    virtual HRESULT __stdcall SetSQL(BSTR sql) = 0;  // slot 20
    NELTO_DB_RESERVED(21);
    NELTO_DB_RESERVED(22);
    NELTO_DB_RESERVED(23);
    virtual DBBool __stdcall Open() = 0;              // slot 24: runs the text of SetSQL
    virtual DBBool __stdcall OpenSQL(BSTR sql) = 0;   // slot 25
    NELTO_DB_RESERVED(26);
    NELTO_DB_RESERVED(27);
    virtual DBBool __stdcall Eof() = 0;               // slot 28: true past the last row
    NELTO_DB_RESERVED(29);
    virtual HRESULT __stdcall First() = 0;            // slot 30
    NELTO_DB_RESERVED(31);
    virtual HRESULT __stdcall Next() = 0;             // slot 32
};

// The connection of a mechanism.
struct IDBConnection : public IDBObject {
    NELTO_DB_RESERVED(3);
    NELTO_DB_RESERVED(4);
    NELTO_DB_RESERVED(5);
    NELTO_DB_RESERVED(6);
    NELTO_DB_RESERVED(7);
    NELTO_DB_RESERVED(8);
    NELTO_DB_RESERVED(9);
    NELTO_DB_RESERVED(10);
    NELTO_DB_RESERVED(11);
    NELTO_DB_RESERVED(12);
    NELTO_DB_RESERVED(13);
    NELTO_DB_RESERVED(14);
    NELTO_DB_RESERVED(15);
    NELTO_DB_RESERVED(16);
    virtual HRESULT __stdcall SetActive(DBBool active) = 0;  // slot 17: open or close
};

// One configured connection by name, and the queries on it.
struct IDBMechanism : public IDBObject {
    NELTO_DB_RESERVED(3);
    NELTO_DB_RESERVED(4);
    NELTO_DB_RESERVED(5);
    NELTO_DB_RESERVED(6);
    NELTO_DB_RESERVED(7);
    NELTO_DB_RESERVED(8);
    NELTO_DB_RESERVED(9);
    NELTO_DB_RESERVED(10);
    virtual HRESULT __stdcall GetConnection(IDBConnection** connection) = 0;  // slot 11
    NELTO_DB_RESERVED(12);
    NELTO_DB_RESERVED(13);
    NELTO_DB_RESERVED(14);
    NELTO_DB_RESERVED(15);
    NELTO_DB_RESERVED(16);
    NELTO_DB_RESERVED(17);
    NELTO_DB_RESERVED(18);
    NELTO_DB_RESERVED(19);
    NELTO_DB_RESERVED(20);
    NELTO_DB_RESERVED(21);
    NELTO_DB_RESERVED(22);
    NELTO_DB_RESERVED(23);
    NELTO_DB_RESERVED(24);
    NELTO_DB_RESERVED(25);
    NELTO_DB_RESERVED(26);
    NELTO_DB_RESERVED(27);
    NELTO_DB_RESERVED(28);
    NELTO_DB_RESERVED(29);
    NELTO_DB_RESERVED(30);
    NELTO_DB_RESERVED(31);
    NELTO_DB_RESERVED(32);
    // Slot 33: a new query; kind 0 is the plain query.
    virtual HRESULT __stdcall NewQuery(std::int32_t kind, IDBQuery** query) = 0;
};

// The library's service: configuration and mechanisms.
struct IDBService : public IDBObject {
    NELTO_DB_RESERVED(3);
    NELTO_DB_RESERVED(4);
    NELTO_DB_RESERVED(5);
    NELTO_DB_RESERVED(6);
    NELTO_DB_RESERVED(7);
    NELTO_DB_RESERVED(8);
    NELTO_DB_RESERVED(9);
    // Slot 10: the mechanism of a configured connection (NULL when there is none).
    virtual HRESULT __stdcall GetMechanism(BSTR connectionName, IDBMechanism** mechanism) = 0;
    NELTO_DB_RESERVED(11);
    NELTO_DB_RESERVED(12);
    NELTO_DB_RESERVED(13);
    NELTO_DB_RESERVED(14);
    NELTO_DB_RESERVED(15);
    NELTO_DB_RESERVED(16);
    NELTO_DB_RESERVED(17);
    NELTO_DB_RESERVED(18);
    NELTO_DB_RESERVED(19);
    NELTO_DB_RESERVED(20);
    NELTO_DB_RESERVED(21);
    NELTO_DB_RESERVED(22);
    // Slot 23: reads the plain configuration file (GBK XML); moduleFolder is the folder of the
    // client module the configuration belongs to. True when it was loaded.
    virtual DBBool __stdcall LoadDBConfig(BSTR moduleFolder, BSTR configFile, std::int32_t mode,
                                          std::int32_t reserved) = 0;
};

#undef NELTO_DB_RESERVED

// The same layouts as plain C method tables, pinned at compile time; a test drives the library
// through them, which ties the interfaces above to these positions. Runs of placeholders are
// arrays.
#define NELTO_DB_SLOT(vtbl, member) (offsetof(vtbl, member) / sizeof(void*))

struct IDBFieldVtbl {
    void* unknown[3];
    void* reserved3[6];
    double(__stdcall* AsDateTime)(IDBField*);
    double(__stdcall* AsFloat)(IDBField*);
    std::int32_t(__stdcall* AsInteger)(IDBField*);
    HRESULT(__stdcall* AsString)(IDBField*, BSTR*);
};

struct IDBFieldsVtbl {
    void* unknown[3];
    void* reserved3[3];
    HRESULT(__stdcall* FieldByIndex)(IDBFields*, std::int32_t, IDBField**);
    HRESULT(__stdcall* FieldByName)(IDBFields*, BSTR, IDBField**);
};

struct IDBQueryVtbl {
    void* unknown[3];
    void* reserved3[6];
    std::int32_t(__stdcall* RecordCount)(IDBQuery*);
    void* reserved10[3];
    HRESULT(__stdcall* GetFields)(IDBQuery*, IDBFields**);
    void* reserved14[6];
    HRESULT(__stdcall* SetSQL)(IDBQuery*, BSTR);
    void* reserved21[3];
    DBBool(__stdcall* Open)(IDBQuery*);
    DBBool(__stdcall* OpenSQL)(IDBQuery*, BSTR);
    void* reserved26[2];
    DBBool(__stdcall* Eof)(IDBQuery*);
    void* reserved29;
    HRESULT(__stdcall* First)(IDBQuery*);
    void* reserved31;
    HRESULT(__stdcall* Next)(IDBQuery*);
};

struct IDBConnectionVtbl {
    void* unknown[3];
    void* reserved3[14];
    HRESULT(__stdcall* SetActive)(IDBConnection*, DBBool);
};

struct IDBMechanismVtbl {
    void* unknown[3];
    void* reserved3[8];
    HRESULT(__stdcall* GetConnection)(IDBMechanism*, IDBConnection**);
    void* reserved12[21];
    HRESULT(__stdcall* NewQuery)(IDBMechanism*, std::int32_t, IDBQuery**);
};

struct IDBServiceVtbl {
    void* unknown[3];
    void* reserved3[7];
    HRESULT(__stdcall* GetMechanism)(IDBService*, BSTR, IDBMechanism**);
    void* reserved11[12];
    DBBool(__stdcall* LoadDBConfig)(IDBService*, BSTR, BSTR, std::int32_t, std::int32_t);
};

static_assert(sizeof(DBBool) == 1, "Booleans cross the contract as 8 bits");
static_assert(sizeof(double) == 8, "date-times and numbers cross as 64-bit doubles");
static_assert(NELTO_DB_SLOT(IDBFieldVtbl, AsDateTime) == 9);
static_assert(NELTO_DB_SLOT(IDBFieldVtbl, AsFloat) == 10);
static_assert(NELTO_DB_SLOT(IDBFieldVtbl, AsInteger) == 11);
static_assert(NELTO_DB_SLOT(IDBFieldVtbl, AsString) == 12);
static_assert(sizeof(IDBFieldVtbl) == 13 * sizeof(void*));
static_assert(NELTO_DB_SLOT(IDBFieldsVtbl, FieldByIndex) == 6);
static_assert(NELTO_DB_SLOT(IDBFieldsVtbl, FieldByName) == 7);
static_assert(sizeof(IDBFieldsVtbl) == 8 * sizeof(void*));
static_assert(NELTO_DB_SLOT(IDBQueryVtbl, RecordCount) == 9);
static_assert(NELTO_DB_SLOT(IDBQueryVtbl, GetFields) == 13);
static_assert(NELTO_DB_SLOT(IDBQueryVtbl, SetSQL) == 20);
static_assert(NELTO_DB_SLOT(IDBQueryVtbl, Open) == 24);
static_assert(NELTO_DB_SLOT(IDBQueryVtbl, OpenSQL) == 25);
static_assert(NELTO_DB_SLOT(IDBQueryVtbl, Eof) == 28);
static_assert(NELTO_DB_SLOT(IDBQueryVtbl, First) == 30);
static_assert(NELTO_DB_SLOT(IDBQueryVtbl, Next) == 32);
static_assert(sizeof(IDBQueryVtbl) == 33 * sizeof(void*));
static_assert(NELTO_DB_SLOT(IDBConnectionVtbl, SetActive) == 17);
static_assert(sizeof(IDBConnectionVtbl) == 18 * sizeof(void*));
static_assert(NELTO_DB_SLOT(IDBMechanismVtbl, GetConnection) == 11);
static_assert(NELTO_DB_SLOT(IDBMechanismVtbl, NewQuery) == 33);
static_assert(sizeof(IDBMechanismVtbl) == 34 * sizeof(void*));
static_assert(NELTO_DB_SLOT(IDBServiceVtbl, GetMechanism) == 10);
static_assert(NELTO_DB_SLOT(IDBServiceVtbl, LoadDBConfig) == 23);
static_assert(sizeof(IDBServiceVtbl) == 24 * sizeof(void*));
