/* A small CoreFoundation subset: the object types that cross between an audio
   server plug-in and the server that loads it. Everything lives in one shared
   library so both sides agree on type ids, retain counts and allocation. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef unsigned char Boolean;
    typedef long CFIndex;
    typedef unsigned long CFTypeID;
    typedef unsigned long CFOptionFlags;
    typedef uint32_t CFStringEncoding;

    typedef const void* CFTypeRef;
    typedef CFTypeRef CFPropertyListRef;
    typedef const struct __CFAllocator* CFAllocatorRef;
    typedef const struct __CFString* CFStringRef;
    typedef const struct __CFNumber* CFNumberRef;
    typedef const struct __CFData* CFDataRef;
    typedef const struct __CFUUID* CFUUIDRef;
    typedef const struct __CFURL* CFURLRef;
    typedef struct __CFBundle* CFBundleRef;
    typedef const struct __CFDictionary* CFDictionaryRef;
    typedef struct __CFError* CFErrorRef;

#define kCFAllocatorDefault ((CFAllocatorRef) NULL)

#define kCFStringEncodingASCII 0x0600u
#define kCFStringEncodingUTF8 0x08000100u

    typedef enum
    {
        kCFNumberSInt8Type = 1,
        kCFNumberSInt16Type = 2,
        kCFNumberSInt32Type = 3,
        kCFNumberSInt64Type = 4,
        kCFNumberFloat32Type = 5,
        kCFNumberFloat64Type = 6,
        kCFNumberCharType = 7,
        kCFNumberShortType = 8,
        kCFNumberIntType = 9,
        kCFNumberLongType = 10,
        kCFNumberLongLongType = 11,
        kCFNumberFloatType = 12,
        kCFNumberDoubleType = 13,
        kCFNumberCFIndexType = 14,
        kCFNumberNSIntegerType = 15,
        kCFNumberCGFloatType = 16
    } CFNumberType;

    typedef enum
    {
        kCFURLPOSIXPathStyle = 0
    } CFURLPathStyle;

    typedef struct
    {
        uint8_t byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
        uint8_t byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
    } CFUUIDBytes;

    /* Objects. Constant objects (CFSTR strings, constant UUIDs, bundles) are never freed. */
    CFTypeRef CFRetain (CFTypeRef cf);
    void CFRelease (CFTypeRef cf);
    CFIndex CFGetRetainCount (CFTypeRef cf);
    CFTypeID CFGetTypeID (CFTypeRef cf);
    Boolean CFEqual (CFTypeRef a, CFTypeRef b);

    /* Strings (UTF-8 text). */
    CFTypeID CFStringGetTypeID (void);
    CFStringRef CFStringCreateWithCString (CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
    /* Conversions: %@ (a CF object: a string's text, a number's value), %% and the
       printf conversions d i u x X c s f g e with the l, ll, z and h modifiers. */
    CFStringRef CFStringCreateWithFormat (CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format, ...);
    CFIndex CFStringGetLength (CFStringRef str);
    Boolean CFStringGetCString (CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
    /* The text, or null for a null or non-string object. */
    const char* CFStringGetCStringPtr (CFStringRef str, CFStringEncoding encoding);

    /* The interned constant string for a literal; what CFSTR expands to. */
    CFStringRef ZqCFStringMakeConstantString (const char* cStr);
#define CFSTR(literal) ZqCFStringMakeConstantString ("" literal "")

    /* Numbers. */
    CFTypeID CFNumberGetTypeID (void);
    CFNumberRef CFNumberCreate (CFAllocatorRef alloc, CFNumberType type, const void* valuePtr);
    /* Converts into the requested type; false when the value was not exactly representable. */
    Boolean CFNumberGetValue (CFNumberRef number, CFNumberType type, void* valuePtr);
    Boolean CFNumberIsFloatType (CFNumberRef number);

    /* Data. */
    CFTypeID CFDataGetTypeID (void);
    CFDataRef CFDataCreate (CFAllocatorRef alloc, const uint8_t* bytes, CFIndex length);
    CFIndex CFDataGetLength (CFDataRef data);
    const uint8_t* CFDataGetBytePtr (CFDataRef data);

    /* UUIDs. */
    CFTypeID CFUUIDGetTypeID (void);
    CFUUIDRef CFUUIDGetConstantUUIDWithBytes (CFAllocatorRef alloc, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
        uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11, uint8_t b12,
        uint8_t b13, uint8_t b14, uint8_t b15);
    CFUUIDRef CFUUIDCreateFromUUIDBytes (CFAllocatorRef alloc, CFUUIDBytes bytes);
    CFUUIDBytes CFUUIDGetUUIDBytes (CFUUIDRef uuid);

    /* URLs (file URLs only). */
    CFTypeID CFURLGetTypeID (void);
    CFURLRef CFURLCreateWithFileSystemPath (
        CFAllocatorRef alloc, CFStringRef path, CFURLPathStyle style, Boolean isDirectory);
    CFStringRef CFURLCopyFileSystemPath (CFURLRef url, CFURLPathStyle style);
    Boolean CFURLGetFileSystemRepresentation (
        CFURLRef url, Boolean resolveAgainstBase, uint8_t* buffer, CFIndex maxBufLen);
    /* True when the file exists. */
    Boolean CFURLResourceIsReachable (CFURLRef url, CFErrorRef* error);

    /* Bundles. A bundle is a folder "<name>.<ext>/Contents" holding Info.plist, the
       loadable object in Contents/Linux and resources in Contents/Resources. A
       bundle is found by identifier among the objects loaded into this process: the
       folder comes from the loaded object's own path. */
    CFTypeID CFBundleGetTypeID (void);
    CFBundleRef CFBundleGetBundleWithIdentifier (CFStringRef bundleID);
    CFStringRef CFBundleGetIdentifier (CFBundleRef bundle);
    CFURLRef CFBundleCopyBundleURL (CFBundleRef bundle);
    /* Contents/Resources/[subDir/]name.type when that file exists, else null. */
    CFURLRef CFBundleCopyResourceURL (
        CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType, CFStringRef subDirName);

    /* Objects created and not yet freed, for leak checks in tests. */
    CFIndex ZqCFLiveObjectCount (void);

#ifdef __cplusplus
}
#endif
