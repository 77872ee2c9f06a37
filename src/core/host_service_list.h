// host_service_list.h - the one list of every host service the library binds.
//
// Each row names one host entry once: X(form, name, ...). The name is both the
// host's entry name and the wrapper's. host_services.h and the host_*.cpp
// files expand the list into the slot index, the name text, the host entry's
// function type and, for the generated forms, the wrapper itself. The form
// says what the wrapper adds and what the remaining columns hold:
//
//   Common      (result, (params), (args))  the host's call, unchanged; the
//                                           zero of `result` when missing
//   Fallback    (result, (params), (args), value)  as Common, but `value`
//                                           when missing
//   Bool        ((params), (args))          Boolean result: true when the
//                                           host's answer is non-zero
//   PropGet     (type)                      (object, property, type* value):
//                                           Boolean result, as Bool
//   PropSet     (type)                      (object, property, type value):
//                                           Boolean result, as Bool
//   ArrayGet    (answer, type)              element read through the
//                                           per-array element function
//   ArrayInsert (type)                      element insert, likewise
//   ArraySet    (type)                      element write, likewise (value
//                                           and index change places)
//   Hand        (result, (params))          wrapper written by hand in
//                                           host_services_handwritten.cpp; the
//                                           columns give the host entry's type
//   Script      (result, (params))          reached through the script
//                                           resolver by the class-property
//                                           wrappers; no slot in the table
//
// Boolean answers are read from the low byte only: that is all a host
// returning a one-byte Boolean defines, and any non-zero byte counts as true.
// Common rows with a Boolean answer pass that byte on unchanged (uint8_t), so
// that no value but 0 or 1 ever sits in a C++ bool.
//
// A host entry that also serves a wrapper of other argument types keeps its
// row here; that second wrapper is written by hand with a slot of its own,
// and the row names it.
//
// Adding a form means adding its expansion in host_services.h,
// host_service_table.h, host_services.cpp and host_array_procs.cpp together.
#pragma once

#include <cstdint>

#include "core/host_types.h"

// clang-format off
#define VRX_HOST_SERVICES(X) \
    /* start-up and registration */ \
    X(Common, REALGetRBVersion,              double, (), ()) \
    X(Common, RegisterPluginVersion,         void, (int32_t level), (level)) \
    X(Common, PluginRegisterClass,           void, (void* definition), (definition)) \
    X(Common, PluginRegisterClassExtension,  void, (void* definition), (definition)) \
    X(Hand,   PluginRegisterModule,          void, (void* definition)) \
    X(Common, PluginRegisterControl,         void, (void* definition), (definition)) \
    X(Common, PluginRegisterMethod,          void, (void* definition), (definition)) \
    X(Common, PluginRegisterInterface,       void, (void* definition), (definition)) \
    X(Common, PluginRegisterMobileControl,   void, (void* definition), (definition)) \
    X(Common, PluginRegisterDBEngine,        void, (void* definition), (definition)) \
    X(Common, PluginRegisterDBCursor,        void, (void* definition), (definition)) \
    X(Common, PluginRegisterDBTable,         void, (void* definition), (definition)) \
    X(Fallback, PluginRegisterBackgroundTask, int32_t, (void* task, int32_t period, void* context), (task, period, context), -1) \
    X(Common, PluginUnregisterBackgroundTask, void, (int32_t task), (task)) \
    /* objects and members */ \
    X(Common, PluginNewInstance,             HostObject, (const char* className), (className)) \
    X(Common, REALUnlockObject,              void, (HostObject object), (object)) \
    X(Common, REALLockObject,                void, (HostObject object), (object)) \
    X(Common, RuntimeRaiseException,         void, (HostObject exception), (exception)) \
    X(Common, REALLoadObjectMethod,          void*, (HostObject object, const char* declaration), (object, declaration)) \
    X(Common, pluginObjectType,              HostClass, (const char* className), (className)) \
    X(Bool,   RuntimeObjectIsa,              (HostObject object, HostClass classRef), (object, classRef)) \
    X(Hand,   PluginCallFunctionWithExceptionHandler, HostObject, (HostGuardedFn function, void* argument)) \
    X(Common, PluginNewInstanceOfClass,      HostObject, (HostClass classRef), (classRef)) \
    X(Hand,   CreateInstance,                HostObject, (HostClass classRef)) \
    X(Hand,   REALLoadGlobalMethod,          void*, (const char* moduleName, const char* declaration)) \
    X(Common, PluginLoadSharedMethod,        void*, (HostClass classRef, const char* declaration), (classRef, declaration)) \
    X(Common, PluginGetDelegateInvoker,      void*, (HostObject delegate), (delegate)) \
    X(Common, PluginGetPluginData,           void*, (HostObject instance, const void* definition), (instance, definition)) \
    X(Hand,   GetEventInstance,              HostObject, (HostObject instance, void* eventValue)) \
    X(Common, PluginAddEventHandler,         void, (HostObject instance, const char* eventName, void* handler, void* context), (instance, eventName, handler, context)) \
    X(Common, PluginRemoveEventHandler,      void, (HostObject instance, const char* eventName, void* handler, void* context), (instance, eventName, handler, context)) \
    X(Common, PluginIsEventHandled,          uint8_t, (HostObject instance, const char* eventName), (instance, eventName)) \
    X(Common, GetRBScriptResolver,           void*, (const char* name), (name)) \
    X(Script, RuntimeClassOf,                HostClass, (HostObject object)) \
    X(Script, REALCountClassProperties,      int64_t, (HostClass classRef)) \
    X(Script, REALGetClassProperty,          uint8_t, (HostClass classRef, int32_t index, void* first, void* second, void* third, void* fourth)) \
    /* property values */ \
    X(Hand,    REALGetPropValueBool,         uint8_t, (HostObject object, const char* property, uint8_t* value)) \
    X(PropGet, REALGetPropValueColor,        uint32_t) \
    X(PropGet, REALGetPropValueCurrency,     int64_t) \
    X(PropGet, REALGetPropValueDouble,       double) \
    X(PropGet, REALGetPropValueInt16,        int16_t) \
    X(PropGet, REALGetPropValueInt,          int32_t) \
    X(PropGet, REALGetPropValueInt64,        int64_t) \
    X(PropGet, REALGetPropValueInteger,      int64_t) \
    X(PropGet, REALGetPropValueObject,       HostObject) \
    X(PropGet, REALGetPropValuePtr,          void*) \
    X(PropGet, REALGetPropValueSingle,       float) \
    X(PropGet, REALGetPropValueString,       HostString) \
    X(PropGet, PluginGetPropValueText,       HostText) \
    X(PropGet, REALGetPropValueUInt16,       uint16_t) \
    X(PropGet, REALGetPropValueUInt32,       uint32_t) \
    X(PropGet, REALGetPropValueUInt64,       uint64_t) \
    X(PropGet, REALGetPropValueUInteger,     uint64_t) \
    X(PropSet, REALSetPropValueBoolean,      bool) /* and REALSetPropValueUInt8, hand-written */ \
    X(PropSet, REALSetPropValueColor,        uint32_t) \
    X(PropSet, REALSetPropValueCurrency,     int64_t) \
    X(PropSet, REALSetPropValueDouble,       double) \
    X(PropSet, REALSetPropValueInt16,        int16_t) \
    X(PropSet, REALSetPropValueInt,          int32_t) \
    X(PropSet, REALSetPropValueInt64,        int64_t) \
    X(PropSet, REALSetPropValueInt8,         int8_t) \
    X(PropSet, REALSetPropValueInteger,      int64_t) \
    X(PropSet, REALSetPropValueObject,       HostObject) \
    X(PropSet, REALSetPropValueString,       HostString) \
    X(PropSet, REALSetPropValueUInt16,       uint16_t) \
    X(PropSet, REALSetPropValueUInt32,       uint32_t) \
    X(PropSet, REALSetPropValueUInt64,       uint64_t) \
    X(PropSet, REALSetPropValueUInteger,     uint64_t) \
    /* strings and text */ \
    X(Common, REALBuildString,               HostString, (const void* bytes, int32_t count), (bytes, count)) \
    X(Common, REALBuildStringWithEncoding,   HostString, (const void* bytes, int32_t count, HostEncoding encoding), (bytes, count, encoding)) \
    X(Common, REALConvertString,             HostString, (HostString string, HostEncoding encoding), (string, encoding)) \
    X(Common, REALSetStringEncoding,         void, (HostString string, HostEncoding encoding), (string, encoding)) \
    X(Common, REALUnlockString,              void, (HostString string), (string)) \
    X(Common, REALLockString,                void, (HostString string), (string)) \
    X(Common, REALGetStringEncoding,         HostEncoding, (HostString string), (string)) \
    X(Common, StringGetCString,              const char*, (HostString string), (string)) \
    X(Bool,   PluginGetStringData,           (HostString string, HostEncoding encoding, void* record), (string, encoding, record)) \
    X(Common, PluginDisposeStringData,       void, (void* record), (record)) \
    X(Common, RuntimeAddString,              HostString, (HostString first, HostString second), (first, second)) \
    X(Common, PluginGetTextData,             void*, (HostText text, const char* encodingName, bool nullTerminate), (text, encodingName, nullTerminate)) \
    X(Common, PluginDisposeTextData,         void, (void* data), (data)) \
    X(Common, RuntimeStringCompare,          int32_t, (HostString first, HostString second), (first, second)) \
    X(Common, PluginBuildText,               HostText, (const void* bytes, uint64_t count, const char* encodingName), (bytes, count, encodingName)) \
    X(Common, PluginCompareText,             int32_t, (HostText first, HostText second, uint32_t options), (first, second, options)) \
    X(Common, PluginConcatenateText,         HostText, (HostText first, HostText second), (first, second)) \
    X(Common, PluginLockText,                void, (HostText text), (text)) \
    X(Common, PluginUnlockText,              void, (HostText text), (text)) \
    X(Common, PluginNewVariantText,          HostVariant, (HostText text), (text)) \
    X(Common, REALGetFontEncoding,           HostEncoding, (const char* fontName), (fontName)) \
    /* arrays */ \
    X(Common, RuntimeArrayCreateSingleDimBoundedArray, HostArray, (int32_t elementType, int64_t upperBound), (elementType, upperBound)) \
    X(Common, RuntimeUBound,                 int64_t, (HostArray array), (array)) \
    X(Common, RuntimeDirectReadObjectArray,  HostObject, (HostArray array, int64_t index), (array, index)) \
    X(Common, RuntimeDirectReadStringArray,  HostString, (HostArray array, int64_t index), (array, index)) \
    X(Common, RuntimeDirectReadIntArray,     int64_t, (HostArray array, int64_t index), (array, index)) \
    VRX_HOST_ARRAY_SERVICES(X) \
    /* variants */ \
    X(Common, BooleanToVariant,              HostVariant, (bool value), (value)) \
    X(Common, DoubleToVariant,               HostVariant, (double value), (value)) \
    X(Common, Int32ToVariant,                HostVariant, (int32_t value), (value)) \
    X(Common, Int64ToVariant,                HostVariant, (int64_t value), (value)) \
    X(Common, IntegerToVariant,              HostVariant, (int64_t value), (value)) \
    X(Common, PtrToVariant,                  HostVariant, (void* value), (value)) \
    X(Common, SingleToVariant,               HostVariant, (float value), (value)) \
    X(Common, StringToVariant,               HostVariant, (HostString value), (value)) \
    X(Common, UInt32ToVariant,               HostVariant, (uint32_t value), (value)) \
    X(Common, UInt64ToVariant,               HostVariant, (uint64_t value), (value)) \
    /* memory blocks */ \
    X(Common, memoryBlockGetPtr,             void*, (HostMemoryBlock block), (block)) \
    X(Common, memoryBlockGetSize,            int64_t, (HostMemoryBlock block), (block)) \
    X(Common, PtrToMemoryBlock,              HostMemoryBlock, (const void* address), (address)) \
    X(Common, newMemoryBlock,                HostMemoryBlock, (int64_t size), (size)) \
    /* pictures and graphics */ \
    X(Common, REALBuildPictureFromDIB,       HostPicture, (void* dib, bool giveOwnership), (dib, giveOwnership)) \
    X(Common, REALBuildPictureFromBuffer,    HostPicture, (int64_t width, int64_t height, const void* pixels, int32_t format), (width, height, pixels, format)) \
    X(Common, REALBuildPictureFromPictureDescription, HostPicture, (void* description, bool giveOwnership), (description, giveOwnership)) \
    X(Common, REALGetPictureMask,            HostPicture, (HostPicture picture, bool create), (picture, create)) \
    X(Fallback, PluginPictureGetType,        int32_t, (HostPicture picture), (picture), 2) \
    X(Common, pluginPictureGraphicsGetter,   HostGraphics, (HostPicture picture), (picture)) \
    X(Common, newPicture,                    HostPicture, (int64_t width, int64_t height, int32_t depth), (width, height, depth)) \
    X(Bool,   REALLockPictureDescription,    (HostPicture picture, void* description, uint32_t type), (picture, description, type)) \
    X(Common, lockPictureDescription,        void*, (HostPicture picture, uint32_t type), (picture, type)) \
    X(Common, unlockPictureDescription,      void, (HostPicture picture), (picture)) \
    X(Common, REALPictureClearCache,         void, (HostPicture picture), (picture)) \
    X(Common, drawPicturePrimitive,          void, (HostGraphics graphics, HostPicture picture, const void* bounds, int32_t mode), (graphics, picture, bounds, mode)) \
    X(Common, REALGraphicsDC,                void*, (HostGraphics graphics), (graphics)) \
    X(Common, REALGraphicsReleaseDC,         void, (HostGraphics graphics), (graphics)) \
    X(Common, REALGetGraphicsOrigin,         void, (HostGraphics graphics, int32_t* x, int32_t* y), (graphics, x, y)) \
    X(Hand,   RuntimeGraphicsDrawString,     void, (HostGraphics graphics, HostString text, int64_t x, int64_t y, int64_t width)) \
    X(Hand,   RuntimeGraphicsStringWidth,    int64_t, (HostGraphics graphics, HostString text)) \
    /* controls */ \
    X(Common, REALGetControlGraphics,        HostGraphics, (HostObject control), (control)) \
    X(Common, REALGetControlGraphicsWithDC,  HostGraphics, (HostObject control, void* dc), (control, dc)) \
    X(Common, GetControlBounds,              void, (HostObject control, void* bounds), (control, bounds)) \
    X(Common, getControlWindow,              HostObject, (HostObject control), (control)) \
    X(Common, GetTabPanelVisible,            uint8_t, (HostObject control), (control)) \
    /* databases */ \
    X(Common, REALConstructDBDatabase,       HostDatabase, (void* database, const void* definition), (database, definition)) \
    X(Common, REALGetCursorFromREALdbCursor, void*, (HostCursor cursor), (cursor)) \
    X(Common, REALGetDBDatabaseName,         HostString, (HostDatabase database), (database)) \
    X(Common, REALGetDBFromREALdbDatabase,   void*, (HostDatabase database), (database)) \
    X(Common, REALGetDBPassword,             HostString, (HostDatabase database), (database)) \
    X(Common, REALGetDBUserName,             HostString, (HostDatabase database), (database)) \
    X(Common, NewRowSetFromDBCursor,         HostObject, (HostCursor cursor), (cursor)) \
    X(Common, REALdbCursorFromDBCursor,      HostCursor, (void* cursor, const void* definition), (cursor, definition)) \
    X(Common, REALdbDatabaseFromDBDatabase,  HostDatabase, (void* database, const void* definition), (database, definition)) \
    /* environment */ \
    X(Bool,   REALInDebugMode,               (), ()) \
    X(Bool,   REALinRuntime,                 (), ()) \
    X(Common, IsDarkMode,                    uint8_t, (), ()) \
    X(Common, IsXojoMainThread,              uint8_t, (), ()) \
    X(Common, IsXojoThread,                  uint8_t, (), ()) \
    X(Common, REALYieldToRB,                 void, (), ()) \
    X(Common, RuntimeMsgBox,                 void, (HostString message), (message)) \
    X(Common, REALpathFromFolderItem,        HostString, (HostObject folderItem), (folderItem))

// The element procedures: per array, the host hands out the function that
// reads, inserts or writes one element. ArrayGet rows give the element
// function's answer type and the stored type; Boolean answers are read as one
// byte and stored as 1 or 0.
#define VRX_HOST_ARRAY_SERVICES(X) \
    X(ArrayGet,    PluginBooleanArrayGetProc,     uint8_t, bool) \
    X(ArrayInsert, PluginBooleanArrayInsertProc,  bool) \
    X(ArraySet,    PluginBooleanArraySetProc,     bool) \
    X(ArrayGet,    PluginColorArrayGetProc,       uint32_t, uint32_t) \
    X(ArrayInsert, PluginColorArrayInsertProc,    uint32_t) \
    X(ArraySet,    PluginColorArraySetProc,       uint32_t) \
    X(ArrayGet,    PluginCurrencyArrayGetProc,    int64_t, int64_t) \
    X(ArrayInsert, PluginCurrencyArrayInsertProc, int64_t) \
    X(ArraySet,    PluginCurrencyArraySetProc,    int64_t) \
    X(ArrayGet,    PluginDoubleArrayGetProc,      double, double) \
    X(ArrayInsert, PluginDoubleArrayInsertProc,   double) \
    X(ArraySet,    PluginDoubleArraySetProc,      double) \
    X(ArrayGet,    PluginInt16ArrayGetProc,       int16_t, int16_t) \
    X(ArrayInsert, PluginInt16ArrayInsertProc,    int16_t) \
    X(ArraySet,    PluginInt16ArraySetProc,       int16_t) \
    X(ArrayGet,    PluginInt32ArrayGetProc,       int32_t, int32_t) \
    X(ArrayInsert, PluginInt32ArrayInsertProc,    int32_t) \
    X(ArraySet,    PluginInt32ArraySetProc,       int32_t) \
    X(ArrayGet,    PluginInt64ArrayGetProc,       int64_t, int64_t) \
    X(ArrayInsert, PluginInt64ArrayInsertProc,    int64_t) \
    X(ArraySet,    PluginInt64ArraySetProc,       int64_t) \
    X(ArrayGet,    PluginInt8ArrayGetProc,        int8_t, int8_t) \
    X(ArrayInsert, PluginInt8ArrayInsertProc,     int8_t) \
    X(ArraySet,    PluginInt8ArraySetProc,        int8_t) \
    X(ArrayGet,    PluginIntegerArrayGetProc,     int64_t, int64_t) \
    X(ArrayInsert, PluginIntegerArrayInsertProc,  int64_t) \
    X(ArraySet,    PluginIntegerArraySetProc,     int64_t) \
    X(ArrayGet,    PluginObjectArrayGetProc,      HostObject, HostObject) \
    X(ArrayInsert, PluginObjectArrayInsertProc,   HostObject) \
    X(ArraySet,    PluginObjectArraySetProc,      HostObject) \
    X(ArrayGet,    PluginSingleArrayGetProc,      float, float) \
    X(ArrayInsert, PluginSingleArrayInsertProc,   float) \
    X(ArraySet,    PluginSingleArraySetProc,      float) \
    X(ArrayGet,    PluginStringArrayGetProc,      HostString, HostString) \
    X(ArrayInsert, PluginStringArrayInsertProc,   HostString) \
    X(ArraySet,    PluginStringArraySetProc,      HostString) \
    X(ArrayGet,    PluginTextArrayGetProc,        HostText, HostText) \
    X(ArrayInsert, PluginTextArrayInsertProc,     HostText) \
    X(ArraySet,    PluginTextArraySetProc,        HostText) \
    X(ArrayGet,    PluginUInt16ArrayGetProc,      uint16_t, uint16_t) \
    X(ArrayInsert, PluginUInt16ArrayInsertProc,   uint16_t) \
    X(ArraySet,    PluginUInt16ArraySetProc,      uint16_t) \
    X(ArrayGet,    PluginUInt32ArrayGetProc,      uint32_t, uint32_t) \
    X(ArrayInsert, PluginUInt32ArrayInsertProc,   uint32_t) \
    X(ArraySet,    PluginUInt32ArraySetProc,      uint32_t) \
    X(ArrayGet,    PluginUInt64ArrayGetProc,      uint64_t, uint64_t) \
    X(ArrayInsert, PluginUInt64ArrayInsertProc,   uint64_t) \
    X(ArraySet,    PluginUInt64ArraySetProc,      uint64_t) \
    X(ArrayGet,    PluginUInt8ArrayGetProc,       uint8_t, uint8_t) \
    X(ArrayInsert, PluginUInt8ArrayInsertProc,    uint8_t) \
    X(ArraySet,    PluginUInt8ArraySetProc,       uint8_t) \
    X(ArrayGet,    PluginUIntegerArrayGetProc,    uint64_t, uint64_t) \
    X(ArrayInsert, PluginUIntegerArrayInsertProc, uint64_t) \
    X(ArraySet,    PluginUIntegerArraySetProc,    uint64_t)
// clang-format on
