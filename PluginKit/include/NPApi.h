/*
 * Declares the NPAPI interface between a browser and a plug-in library on Linux x86-64 as plain C
 * types, so that both sides agree on every byte. The browser hands the plug-in its NPNetscapeFuncs
 * table through NP_InitializeFunc, and the plug-in fills an NPPluginFuncs table in return. After
 * that, each call into the other side goes through one of these function pointers, with an NPP
 * naming the instance. Script values travel as NPVariant, and page objects travel as NPObject
 * handles whose behaviour is an NPClass table of callbacks. Nothing here holds state or runs code:
 * each layout must match the ABI exactly, and the static_asserts at the end check this offset by
 * offset.
 */
#pragma once
// Our own declarations of the NPAPI binary interface on Linux/X11 x86-64: types, structs, selector
// values and both function tables, member for member in the ABI's order, so that any NPAPI
// browser can load a plug-in built on them and our test browser can load any NPAPI plug-in.
// Layouts are checked by static_asserts at the end of this file.
//
// No X11 header is needed here: X types appear only as opaque pointers and 8-byte XIDs.

#include <cstddef>
#include <cstdint>

extern "C" {

// One byte. The browser and plug-in tables use NPBool for flags, while the npruntime callbacks use
// C++ bool; each signature must keep the type it declares, because the function pointer types
// differ even though both are one byte here.
typedef unsigned char NPBool;
// Sixteen bits, so every NPERR_ code below fits; zero, NPERR_NO_ERROR, means success.
typedef int16_t NPError;
typedef int16_t NPReason;
typedef char* NPMIMEType;
// Opaque: made by the browser's getstringidentifier or getintidentifier and read back through
// identifierisstring, utf8fromidentifier or intfromidentifier.
typedef void* NPIdentifier;
typedef char NPUTF8;
typedef void* NPRegion;
typedef void* NPMenu;

constexpr int kNPVersionMajor = 0;
// The newest minor version both tables below cover (Gecko's final one).
constexpr int kNPVersionMinor = 29;
// Major goes in the high byte and minor in the low byte: (0 << 8) | 29 gives 29, or 0x001D.
constexpr uint16_t kNPVersion = (kNPVersionMajor << 8) | kNPVersionMinor;
// Feature levels compared against the low byte of a table's version.
constexpr int kNPVersHasNotification = 9;
// A browser table whose version low byte is at least 14 carries the npruntime functions; for
// example, version 27 also passes 27 >= 19, so pluginthreadasynccall may be used.
constexpr int kNPVersHasNPRuntimeScripting = 14;
constexpr int kNPVersHasPluginThreadAsyncCall = 19;
constexpr int kNPVersHasUrlAndAuthInfo = 21;

// Two pointers, 16 bytes: pdata holds the plug-in's per-instance data and ndata is the browser's,
// so neither side writes the other's field.
typedef struct _NPP {
  void* pdata;  // the plug-in's
  void* ndata;  // the browser's
} NPP_t;
typedef NPP_t* NPP;

// Offsets trace to the assert: pdata at 0, ndata at 8, url at 16, end at 24 and lastmodified at 28
// as two 4-byte fields, notifyData at 32, headers at 40, 48 in total.
typedef struct _NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  uint32_t end;
  uint32_t lastmodified;
  void* notifyData;
  const char* headers;
} NPStream;

// Ranges for requestread form a chain through next: the int32 offset sits at 0, length at 4 and
// the pointer at 8, 16 bytes each.
typedef struct _NPByteRange {
  int32_t offset;
  uint32_t length;
  struct _NPByteRange* next;
} NPByteRange;

// len takes 4 bytes and 4 bytes of padding follow, so buf sits at 8 and the struct is 16 bytes, as
// asserted.
typedef struct _NPSavedData {
  int32_t len;
  void* buf;
} NPSavedData;

// Members run top, left, bottom, right; each is unsigned 16-bit, so a rectangle has no negative
// coordinates and totals 8 bytes.
typedef struct _NPRect {
  uint16_t top;
  uint16_t left;
  uint16_t bottom;
  uint16_t right;
} NPRect;

typedef struct _NPSize {
  int32_t width;
  int32_t height;
} NPSize;

typedef enum { NPWindowTypeWindow = 1, NPWindowTypeDrawable = 2 } NPWindowType;

// Trace of the 48 bytes: window at 0, x at 8, y at 12, width at 16, height at 20, clipRect from 24
// to 32, ws_info at 32, the 4-byte enum type at 40, then 4 bytes of padding.
typedef struct _NPWindow {
  void* window;  // an X Window id cast to a pointer, or NULL when windowless
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
  NPRect clipRect;
  void* ws_info;  // NPSetWindowCallbackStruct*
  NPWindowType type;
} NPWindow;

constexpr int32_t NP_SETWINDOW = 1;
constexpr int32_t NP_PRINT = 2;

typedef struct {
  int32_t type;
  void* display;        // Display*
  void* visual;         // Visual*
  // unsigned long is 8 bytes under LP64, the size of an XID. With 4 bytes of padding after type,
  // display lands at 8 and depth at 32, 40 bytes in all.
  unsigned long colormap;  // Colormap (an XID)
  unsigned int depth;
} NPSetWindowCallbackStruct;

typedef struct {
  NPBool pluginPrinted;
  NPBool printOne;
  void* platformPrint;
} NPFullPrint;

typedef struct {
  NPWindow window;
  void* platformPrint;
} NPEmbedPrint;

// mode picks which union member is read, NP_EMBED or NP_FULL. It takes 2 bytes and the union is
// aligned to 8. The union is as large as NPEmbedPrint, a 48-byte NPWindow plus a pointer, 56
// bytes, so print starts at 8 and the whole struct is 64 bytes.
typedef struct _NPPrint {
  uint16_t mode;
  union {
    NPFullPrint fullPrint;
    NPEmbedPrint embedPrint;
  } print;
} NPPrint;

// NP_EMBED and NP_FULL are instance modes, also used in NPPrint::mode. NP_NORMAL through
// NP_ASFILEONLY are stream types a plug-in writes through the uint16_t stype out-parameter of
// NPP_NewStream.
constexpr uint16_t NP_EMBED = 1;
constexpr uint16_t NP_FULL = 2;
constexpr uint16_t NP_NORMAL = 1;
constexpr uint16_t NP_SEEK = 2;
constexpr uint16_t NP_ASFILE = 3;
constexpr uint16_t NP_ASFILEONLY = 4;
// The largest int32_t, the top of what WriteReady's int32_t result can report.
constexpr int32_t NP_MAXREADY = 0x7FFFFFFF;

// Reasons passed to destroystream and urlnotify: a finished transfer, a network failure or a user
// stop.
constexpr NPReason NPRES_DONE = 0;
constexpr NPReason NPRES_NETWORK_ERR = 1;
constexpr NPReason NPRES_USER_BREAK = 2;

constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
constexpr NPError NPERR_INVALID_PLUGIN_ERROR = 6;
constexpr NPError NPERR_INVALID_PLUGIN_DIR_ERROR = 7;
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;
constexpr NPError NPERR_INVALID_PARAM = 9;
constexpr NPError NPERR_INVALID_URL = 10;
constexpr NPError NPERR_FILE_NOT_FOUND = 11;
constexpr NPError NPERR_NO_DATA = 12;
constexpr NPError NPERR_STREAM_NOT_SEEKABLE = 13;

// Results of NPP_HandleEvent, whose return type is int16_t.
constexpr int16_t kNPEventNotHandled = 0;
constexpr int16_t kNPEventHandled = 1;

typedef enum { NPFocusNext = 0, NPFocusPrevious = 1 } NPFocusDirection;
typedef enum {
  NPCoordinateSpacePlugin = 1,
  NPCoordinateSpaceWindow = 2,
  NPCoordinateSpaceFlippedWindow = 3,
  NPCoordinateSpaceScreen = 4,
  NPCoordinateSpaceFlippedScreen = 5
} NPCoordinateSpace;
typedef enum { NPNVGtk12 = 1, NPNVGtk2 = 2 } NPNToolkitType;

// Selectors carrying this bit are compared whole: NPPVpluginScriptableInstance is 10 | 0x10000000,
// or 0x1000000A, so it never equals a plain 10.
constexpr int kNPABIMask = 0x10000000;

typedef enum {
  NPPVpluginNameString = 1,
  NPPVpluginDescriptionString = 2,
  NPPVpluginWindowBool = 3,
  NPPVpluginTransparentBool = 4,
  NPPVjavaClass = 5,
  NPPVpluginWindowSize = 6,
  NPPVpluginTimerInterval = 7,
  NPPVpluginScriptableInstance = 10 | kNPABIMask,
  NPPVpluginScriptableIID = 11,
  NPPVjavascriptPushCallerBool = 12,
  NPPVpluginKeepLibraryInMemory = 13,
  NPPVpluginNeedsXEmbed = 14,
  NPPVpluginScriptableNPObject = 15,
  NPPVformValue = 16,
  NPPVpluginUrlRequestsDisplayedBool = 17,
  NPPVpluginWantsAllNetworkStreams = 18,
  NPPVpluginNativeAccessibleAtkPlugId = 19,
  NPPVpluginCancelSrcStream = 20,
  NPPVsupportsAdvancedKeyHandling = 21,
  NPPVpluginUsesDOMForCursorBool = 22,
  // The gaps, 1000 and 4000 here, are fixed values; an enumerator cannot be renumbered or inserted
  // without one side misreading the other.
  NPPVpluginDrawingModel = 1000,
  NPPVpluginIsPlayingAudio = 4000
} NPPVariable;

typedef enum {
  NPNVxDisplay = 1,
  NPNVxtAppContext = 2,
  NPNVnetscapeWindow = 3,
  NPNVjavascriptEnabledBool = 4,
  NPNVasdEnabledBool = 5,
  NPNVisOfflineBool = 6,
  NPNVserviceManager = 10 | kNPABIMask,
  NPNVDOMElement = 11 | kNPABIMask,
  NPNVDOMWindow = 12 | kNPABIMask,
  NPNVToolkit = 13 | kNPABIMask,
  NPNVSupportsXEmbedBool = 14,
  NPNVWindowNPObject = 15,
  NPNVPluginElementNPObject = 16,
  NPNVSupportsWindowless = 17,
  NPNVprivateModeBool = 18,
  NPNVsupportsAdvancedKeyHandling = 21,
  NPNVdocumentOrigin = 22,
  NPNVCSSZoomFactor = 23,
  NPNVpluginDrawingModel = 1000,
  NPNVsupportsAsyncBitmapSurfaceBool = 2007,
  NPNVmuteAudioBool = 4000
} NPNVariable;

typedef enum { NPNURLVCookie = 501, NPNURLVProxy = 502 } NPNURLVariable;

// --- npruntime ---
typedef struct NPObject NPObject;
typedef struct NPClass NPClass;

// The pointer sits at 0 and the length at 8, followed by 4 bytes of padding, for 16 in total. Copy
// exactly UTF8Length bytes.
typedef struct _NPString {
  const NPUTF8* UTF8Characters;  // not NUL-terminated: always use the length
  uint32_t UTF8Length;
} NPString;

typedef enum {
  NPVariantType_Void = 0,
  NPVariantType_Null = 1,
  NPVariantType_Bool = 2,
  NPVariantType_Int32 = 3,
  NPVariantType_Double = 4,
  NPVariantType_String = 5,
  NPVariantType_Object = 6
} NPVariantType;

// type is a 4-byte enum that decides which union member is live. The union, whose largest member
// is the 16-byte NPString, is aligned to 8, so value sits at 8 and an NPVariant is 24 bytes.
typedef struct _NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject* objectValue;
  } value;
} NPVariant;

typedef NPObject* (*NPAllocateFunctionPtr)(NPP npp, NPClass* aClass);
typedef void (*NPDeallocateFunctionPtr)(NPObject* npobj);
typedef void (*NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                    uint32_t argCount, NPVariant* result);
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args,
                                           uint32_t argCount, NPVariant* result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, NPVariant* result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name,
                                         const NPVariant* value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
typedef bool (*NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                       NPVariant* result);

// structVersion tells which trailing members of NPClass exist: by their names, enumerate counts
// from version 2 and construct from version 3, and 3 covers the whole struct.
constexpr uint32_t NP_CLASS_STRUCT_VERSION = 3;
constexpr uint32_t NP_CLASS_STRUCT_VERSION_ENUM = 2;
constexpr uint32_t NP_CLASS_STRUCT_VERSION_CTOR = 3;

// A 4-byte version padded to 8, then twelve 8-byte callback pointers: construct, the twelfth, sits
// at 8 + 11 × 8 = 96, and the struct ends at 104.
struct NPClass {
  uint32_t structVersion;
  NPAllocateFunctionPtr allocate;
  NPDeallocateFunctionPtr deallocate;
  NPInvalidateFunctionPtr invalidate;
  NPHasMethodFunctionPtr hasMethod;
  NPInvokeFunctionPtr invoke;
  NPInvokeDefaultFunctionPtr invokeDefault;
  NPHasPropertyFunctionPtr hasProperty;
  NPGetPropertyFunctionPtr getProperty;
  NPSetPropertyFunctionPtr setProperty;
  NPRemovePropertyFunctionPtr removeProperty;
  NPEnumerationFunctionPtr enumerate;
  NPConstructFunctionPtr construct;
};

// _class points to the callback table, and referenceCount is changed through the browser's
// retainobject and releaseobject. The 4 bytes of padding after it make 16.
struct NPObject {
  NPClass* _class;
  uint32_t referenceCount;
};

// --- the plug-in's table, filled in NP_Initialize ---
typedef NPError (*NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc,
                                  char* argn[], char* argv[], NPSavedData* saved);
typedef NPError (*NPP_DestroyProcPtr)(NPP instance, NPSavedData** save);
typedef NPError (*NPP_SetWindowProcPtr)(NPP instance, NPWindow* window);
typedef NPError (*NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream* stream,
                                        NPBool seekable, uint16_t* stype);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP instance, NPStream* stream, const char* fname);
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP instance, NPStream* stream);
typedef int32_t (*NPP_WriteProcPtr)(NPP instance, NPStream* stream, int32_t offset, int32_t len,
                                    void* buffer);
typedef void (*NPP_PrintProcPtr)(NPP instance, NPPrint* platformPrint);
typedef int16_t (*NPP_HandleEventProcPtr)(NPP instance, void* event);
typedef void (*NPP_URLNotifyProcPtr)(NPP instance, const char* url, NPReason reason,
                                     void* notifyData);
typedef NPError (*NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void* ret_value);
typedef NPError (*NPP_SetValueProcPtr)(NPP instance, NPNVariable variable, void* value);
typedef NPBool (*NPP_GotFocusPtr)(NPP instance, NPFocusDirection direction);
typedef void (*NPP_LostFocusPtr)(NPP instance);
typedef void (*NPP_URLRedirectNotifyPtr)(NPP instance, const char* url, int32_t status,
                                         void* notifyData);
typedef NPError (*NPP_ClearSiteDataPtr)(const char* site, uint64_t flags, uint64_t maxAge);
typedef char** (*NPP_GetSitesWithDataPtr)(void);
typedef void (*NPP_DidCompositePtr)(NPP instance);

// size and version take 4 bytes and padding follows, so newp is at 8. Each later pointer adds 8,
// which puts getvalue 13th at 104 and didComposite 20th at 160, 168 bytes in all.
typedef struct _NPPluginFuncs {
  uint16_t size;
  uint16_t version;
  NPP_NewProcPtr newp;
  NPP_DestroyProcPtr destroy;
  NPP_SetWindowProcPtr setwindow;
  NPP_NewStreamProcPtr newstream;
  NPP_DestroyStreamProcPtr destroystream;
  NPP_StreamAsFileProcPtr asfile;
  NPP_WriteReadyProcPtr writeready;
  NPP_WriteProcPtr write;
  NPP_PrintProcPtr print;
  NPP_HandleEventProcPtr event;
  NPP_URLNotifyProcPtr urlnotify;
  // A plain pointer slot kept for its place: without it, getvalue and every member after it would
  // move back 8 bytes.
  void* javaClass;
  NPP_GetValueProcPtr getvalue;
  NPP_SetValueProcPtr setvalue;
  NPP_GotFocusPtr gotfocus;
  NPP_LostFocusPtr lostfocus;
  NPP_URLRedirectNotifyPtr urlredirectnotify;
  NPP_ClearSiteDataPtr clearsitedata;
  NPP_GetSitesWithDataPtr getsiteswithdata;
  NPP_DidCompositePtr didComposite;
} NPPluginFuncs;

// --- the browser's table, handed to NP_Initialize ---
typedef void (*NPPluginThreadAsyncCallFunc)(void* userData);
typedef void (*NPTimerFunc)(NPP npp, uint32_t timerID);

// After the 4-byte size and version and 4 bytes of padding come 58 pointers from offset 8.
// pluginthreadasynccall is 44th at 352, getvalueforurl 46th at 368 and initasyncsurface 56th at
// 448, ending at 472.
typedef struct _NPNetscapeFuncs {
  uint16_t size;
  uint16_t version;
  NPError (*geturl)(NPP, const char* url, const char* target);
  NPError (*posturl)(NPP, const char* url, const char* target, uint32_t len, const char* buf,
                     NPBool file);
  NPError (*requestread)(NPStream*, NPByteRange* rangeList);
  NPError (*newstream)(NPP, NPMIMEType, const char* target, NPStream** stream);
  int32_t (*write)(NPP, NPStream*, int32_t len, void* buffer);
  NPError (*destroystream)(NPP, NPStream*, NPReason);
  void (*status)(NPP, const char* message);
  const char* (*uagent)(NPP);
  void* (*memalloc)(uint32_t size);
  void (*memfree)(void* ptr);
  uint32_t (*memflush)(uint32_t size);
  void (*reloadplugins)(NPBool reloadPages);
  void* (*getJavaEnv)(void);
  void* (*getJavaPeer)(NPP);
  NPError (*geturlnotify)(NPP, const char* url, const char* target, void* notifyData);
  NPError (*posturlnotify)(NPP, const char* url, const char* target, uint32_t len,
                           const char* buf, NPBool file, void* notifyData);
  NPError (*getvalue)(NPP, NPNVariable, void* value);
  NPError (*setvalue)(NPP, NPPVariable, void* value);
  void (*invalidaterect)(NPP, NPRect*);
  void (*invalidateregion)(NPP, NPRegion);
  void (*forceredraw)(NPP);
  NPIdentifier (*getstringidentifier)(const NPUTF8* name);
  void (*getstringidentifiers)(const NPUTF8** names, int32_t nameCount, NPIdentifier* ids);
  NPIdentifier (*getintidentifier)(int32_t intid);
  bool (*identifierisstring)(NPIdentifier);
  NPUTF8* (*utf8fromidentifier)(NPIdentifier);
  int32_t (*intfromidentifier)(NPIdentifier);
  NPObject* (*createobject)(NPP, NPClass*);
  NPObject* (*retainobject)(NPObject*);
  void (*releaseobject)(NPObject*);
  bool (*invoke)(NPP, NPObject*, NPIdentifier method, const NPVariant* args, uint32_t argCount,
                 NPVariant* result);
  bool (*invokeDefault)(NPP, NPObject*, const NPVariant* args, uint32_t argCount,
                        NPVariant* result);
  bool (*evaluate)(NPP, NPObject*, NPString* script, NPVariant* result);
  bool (*getproperty)(NPP, NPObject*, NPIdentifier, NPVariant* result);
  bool (*setproperty)(NPP, NPObject*, NPIdentifier, const NPVariant* value);
  bool (*removeproperty)(NPP, NPObject*, NPIdentifier);
  bool (*hasproperty)(NPP, NPObject*, NPIdentifier);
  bool (*hasmethod)(NPP, NPObject*, NPIdentifier);
  void (*releasevariantvalue)(NPVariant*);
  void (*setexception)(NPObject*, const NPUTF8* message);
  void (*pushpopupsenabledstate)(NPP, NPBool enabled);
  void (*poppopupsenabledstate)(NPP);
  bool (*enumerate)(NPP, NPObject*, NPIdentifier** identifiers, uint32_t* count);
  // Usable only when the table's version low byte is at least kNPVersHasPluginThreadAsyncCall
  // (19); it has the browser run func with userData on its main thread.
  void (*pluginthreadasynccall)(NPP, NPPluginThreadAsyncCallFunc func, void* userData);
  bool (*construct)(NPP, NPObject*, const NPVariant* args, uint32_t argCount, NPVariant* result);
  NPError (*getvalueforurl)(NPP, NPNURLVariable, const char* url, char** value, uint32_t* len);
  NPError (*setvalueforurl)(NPP, NPNURLVariable, const char* url, const char* value,
                            uint32_t len);
  NPError (*getauthenticationinfo)(NPP, const char* protocol, const char* host, int32_t port,
                                   const char* scheme, const char* realm, char** username,
                                   uint32_t* ulen, char** password, uint32_t* plen);
  uint32_t (*scheduletimer)(NPP, uint32_t interval, NPBool repeat, NPTimerFunc timerFunc);
  void (*unscheduletimer)(NPP, uint32_t timerID);
  NPError (*popupcontextmenu)(NPP, NPMenu* menu);
  NPBool (*convertpoint)(NPP, double sourceX, double sourceY, NPCoordinateSpace sourceSpace,
                         double* destX, double* destY, NPCoordinateSpace destSpace);
  NPBool (*handleevent)(NPP, void* event, NPBool handled);
  NPBool (*unfocusinstance)(NPP, NPFocusDirection direction);
  void (*urlredirectresponse)(NPP, void* notifyData, NPBool allow);
  void* initasyncsurface;        // Gecko-only async surfaces: never used here
  void* finalizeasyncsurface;
  void* setcurrentasyncsurface;
} NPNetscapeFuncs;

// The Unix entry points a plug-in library exports.
typedef const char* (*NP_GetMIMEDescriptionFunc)(void);
typedef NPError (*NP_GetValueFunc)(void* future, NPPVariable variable, void* value);
// The browser passes its own table first and the plug-in fills the second; both tables carry size
// and version, so either side can tell which members the other has.
typedef NPError (*NP_InitializeFunc)(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs);
typedef NPError (*NP_ShutdownFunc)(void);
typedef const char* (*NP_GetPluginVersionFunc)(void);

}  // extern "C"

// Size of the browser table through urlredirectresponse, the end the final Chromium headers stop
// at; a plug-in needs nothing beyond it.
constexpr size_t kNPNetscapeFuncsMinSize = offsetof(NPNetscapeFuncs, initasyncsurface);
// Size of the plug-in table through getsiteswithdata (without Gecko's didComposite).
constexpr size_t kNPPluginFuncsMinSize = offsetof(NPPluginFuncs, didComposite);

// The sizes and offsets below are those traced in the struct comments above; a changed member type
// or order fails the build here instead of corrupting a call at run time.
static_assert(sizeof(NPP_t) == 16, "NPP_t");
static_assert(sizeof(NPStream) == 48 && offsetof(NPStream, headers) == 40, "NPStream");
static_assert(sizeof(NPByteRange) == 16, "NPByteRange");
static_assert(sizeof(NPSavedData) == 16 && offsetof(NPSavedData, buf) == 8, "NPSavedData");
static_assert(sizeof(NPRect) == 8, "NPRect");
static_assert(sizeof(NPWindow) == 48 && offsetof(NPWindow, clipRect) == 24 &&
                  offsetof(NPWindow, ws_info) == 32 && offsetof(NPWindow, type) == 40,
              "NPWindow");
static_assert(sizeof(NPSetWindowCallbackStruct) == 40 &&
                  offsetof(NPSetWindowCallbackStruct, depth) == 32,
              "NPSetWindowCallbackStruct");
static_assert(sizeof(NPPrint) == 64 && offsetof(NPPrint, print) == 8, "NPPrint");
static_assert(sizeof(NPString) == 16 && sizeof(NPVariant) == 24 &&
                  offsetof(NPVariant, value) == 8,
              "NPVariant");
static_assert(sizeof(NPObject) == 16 && sizeof(NPClass) == 104 &&
                  offsetof(NPClass, construct) == 96,
              "npruntime");
// 160 equals the offset of didComposite, so a table whose size field is 160 holds every member
// except didComposite.
static_assert(sizeof(NPPluginFuncs) == 168 && offsetof(NPPluginFuncs, getvalue) == 104 &&
                  kNPPluginFuncsMinSize == 160,
              "NPPluginFuncs");
// 448 is 8 + 55 × 8, so a table of that size ends with urlredirectresponse and lacks only the
// three surface slots.
static_assert(sizeof(NPNetscapeFuncs) == 472 &&
                  offsetof(NPNetscapeFuncs, pluginthreadasynccall) == 352 &&
                  offsetof(NPNetscapeFuncs, getvalueforurl) == 368 &&
                  kNPNetscapeFuncsMinSize == 448,
              "NPNetscapeFuncs");
