/*
 * Implements a subset of the CoreFoundation object API in plain C: reference-counted strings,
 * numbers, data, UUIDs and file URLs, plus lookup of bundles for shared objects loaded from a
 * folder containing /Contents/Linux/. Each object begins with a CFObject header holding its type
 * ID and count. CFRetain and CFRelease adjust the count, and destroy frees the block when it
 * reaches zero, except for constants, whose negative count makes both calls no-ops. Constant
 * strings, constant UUIDs and bundles are interned in linked lists guarded by one mutex, and
 * nothing in those lists is ever freed. Bundles are found by walking loaded objects with
 * dl_iterate_phdr and matching the identifier in each bundle's Info.plist.
 */
#define _GNU_SOURCE
#include "corefoundation/CoreFoundation.h"

#include <float.h>
#include <limits.h>
#include <link.h>
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

/* Every object starts with this header. refs < 0 marks a constant object. */
typedef struct CFObject
{
    /* Type ID read by CFGetTypeID and by every isType check before a cast to a concrete struct. */
    CFTypeID type;
    /* Counted objects start at 1 and are freed when a release takes the count from 1 to 0;
       constants are created at -1 and never change. */
    _Atomic long refs;
} CFObject;

/* Type IDs stored in each header and returned by the matching *GetTypeID functions; CFEqual and
   destroy switch on them. */
enum
{
    typeString = 7,
    typeNumber = 22,
    typeData = 20,
    typeUUID = 34,
    typeURL = 29,
    typeBundle = 31
};

/* Text is stored inline after the header with a trailing NUL, so CFStringGetCStringPtr can hand
   out the buffer directly; length excludes the NUL. */
struct __CFString
{
    CFObject base;
    size_t length;
    /* Only used while the string is linked into constantStrings; zero for counted strings. */
    struct __CFString* nextConstant;
    char text[];
};

/* isFloat selects whether integer or real holds the value; the other field stays zero from calloc. */
struct __CFNumber
{
    CFObject base;
    bool isFloat;
    int64_t integer;
    double real;
};

/* Bytes are stored inline after the header; length may be zero. */
struct __CFData
{
    CFObject base;
    CFIndex length;
    uint8_t bytes[];
};

struct __CFUUID
{
    CFObject base;
    CFUUIDBytes bytes;
    /* Links interned UUIDs in constantUUIDs; unused for UUIDs from CFUUIDCreateFromUUIDBytes. */
    struct __CFUUID* nextConstant;
};

/* The URL holds one reference on path, taken at creation and dropped in destroy. */
struct __CFURL
{
    CFObject base;
    CFStringRef path;
};

/* identifier and folder are constant strings, so CFRetain and CFRelease on them do nothing; next
   links the bundles cache. */
struct __CFBundle
{
    CFObject base;
    CFStringRef identifier;
    CFStringRef folder;
    struct __CFBundle* next;
};

/* Counts objects made by newObject minus those destroyed; constants are never included. */
static _Atomic long liveObjects = 0;
/* One mutex guards all three intern lists below, so lookup and insertion in any list cannot
   interleave with another thread's. */
static pthread_mutex_t constantsLock = PTHREAD_MUTEX_INITIALIZER;
static struct __CFString* constantStrings = NULL;
static struct __CFUUID* constantUUIDs = NULL;
static struct __CFBundle* bundles = NULL;

static void* newObject (size_t size, CFTypeID type)
{
    /* calloc zeroes the block, so every field not set by the caller starts as 0, NULL or false. */
    CFObject* object = calloc (1, size);
    if (object == NULL)
        return NULL;

    object->type = type;
    atomic_init (&object->refs, 1);
    /* Relaxed ordering suffices because this counter only feeds ZqCFLiveObjectCount and orders no
       other memory. */
    atomic_fetch_add_explicit (&liveObjects, 1, memory_order_relaxed);
    return object;
}

static void* newConstant (size_t size, CFTypeID type)
{
    CFObject* object = calloc (1, size);
    if (object == NULL)
        return NULL;

    object->type = type;
    /* A negative count marks the object as permanent, and it is not added to liveObjects. */
    atomic_init (&object->refs, -1);
    return object;
}

static void destroy (CFObject* object)
{
    /* A URL is the only type here that owns another object, so its path is released before the
       block is freed. */
    if (object->type == typeURL)
        CFRelease (((struct __CFURL*) object)->path);

    free (object);
    atomic_fetch_sub_explicit (&liveObjects, 1, memory_order_relaxed);
}

/* After every counted object has been released this returns 0; a higher value means that many
   counted objects are still alive. */
CFIndex ZqCFLiveObjectCount (void) { return atomic_load_explicit (&liveObjects, memory_order_relaxed); }

static const CFObject* asObject (CFTypeRef cf) { return (const CFObject*) cf; }

static bool isType (CFTypeRef cf, CFTypeID type) { return cf != NULL && asObject (cf)->type == type; }

CFTypeRef CFRetain (CFTypeRef cf)
{
    if (cf == NULL)
        return NULL;

    CFObject* object = (CFObject*) cf;
    /* Constants are left at -1 so they can be retained any number of times without ever reaching a
       freeing count. */
    if (atomic_load_explicit (&object->refs, memory_order_relaxed) >= 0)
        atomic_fetch_add_explicit (&object->refs, 1, memory_order_relaxed);
    return cf;
}

void CFRelease (CFTypeRef cf)
{
    if (cf == NULL)
        return;

    CFObject* object = (CFObject*) cf;
    if (atomic_load_explicit (&object->refs, memory_order_relaxed) < 0)
        return;

    /* acq_rel makes writes made by other owners before their release visible to the thread that
       runs destroy; only the caller that sees the old value 1 frees. */
    if (atomic_fetch_sub_explicit (&object->refs, 1, memory_order_acq_rel) == 1)
        destroy (object);
}

CFIndex CFGetRetainCount (CFTypeRef cf)
{
    if (cf == NULL)
        return 0;

    long refs = atomic_load_explicit (&((CFObject*) cf)->refs, memory_order_relaxed);
    /* Constants report LONG_MAX rather than their internal -1. */
    return refs < 0 ? LONG_MAX : refs;
}

CFTypeID CFGetTypeID (CFTypeRef cf) { return cf == NULL ? 0 : asObject (cf)->type; }

static bool numbersEqual (CFNumberRef a, CFNumberRef b)
{
    /* Two integers compare exactly as int64; mixed pairs go through double, so integer 3 equals
       float 3.0. */
    if (! a->isFloat && ! b->isFloat)
        return a->integer == b->integer;

    double x = a->isFloat ? a->real : (double) a->integer;
    double y = b->isFloat ? b->real : (double) b->integer;
    return x == y;
}

Boolean CFEqual (CFTypeRef a, CFTypeRef b)
{
    /* Identity implies equality except that two NULLs are reported unequal. */
    if (a == b)
        return a != NULL;
    /* Objects of different types are never equal, even an integer number and a string with the
       same text. */
    if (a == NULL || b == NULL || asObject (a)->type != asObject (b)->type)
        return false;

    switch (asObject (a)->type)
    {
        case typeString:
        {
            CFStringRef x = a, y = b;
            /* length is compared first so memcmp never reads past the shorter text. */
            return x->length == y->length && memcmp (x->text, y->text, x->length) == 0;
        }
        case typeNumber: return numbersEqual (a, b);
        case typeData:
        {
            CFDataRef x = a, y = b;
            return x->length == y->length && memcmp (x->bytes, y->bytes, (size_t) x->length) == 0;
        }
        case typeUUID: return memcmp (&((CFUUIDRef) a)->bytes, &((CFUUIDRef) b)->bytes, sizeof (CFUUIDBytes)) == 0;
        /* URLs are equal when their path strings are equal, regardless of whether the strings are
           the same object. */
        case typeURL: return CFEqual (((CFURLRef) a)->path, ((CFURLRef) b)->path);
        /* Bundles and unknown types fall here, so they are equal only when the pointers match. */
        default: return false;
    }
}

/* ---- strings ---- */

CFTypeID CFStringGetTypeID (void) { return typeString; }

static struct __CFString* makeString (const char* text, size_t length, bool constant)
{
    /* One extra byte holds the NUL written below; e.g. "abc" needs header plus 4 bytes. */
    size_t size = sizeof (struct __CFString) + length + 1;
    struct __CFString* s = constant ? newConstant (size, typeString) : newObject (size, typeString);
    if (s == NULL)
        return NULL;

    memcpy (s->text, text, length);
    s->text[length] = '\0';
    s->length = length;
    return s;
}

CFStringRef CFStringCreateWithCString (CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding)
{
    (void) alloc;
    /* Only UTF-8 and ASCII are accepted; bytes are stored unchanged without validation either way. */
    if (cStr == NULL || (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII))
        return NULL;

    return makeString (cStr, strlen (cStr), false);
}

/* Interns by text: equal strings return the same pointer, so callers may compare these constants
   by address and never release them. */
CFStringRef ZqCFStringMakeConstantString (const char* cStr)
{
    if (cStr == NULL)
        return NULL;

    pthread_mutex_lock (&constantsLock);
    struct __CFString* s = constantStrings;
    /* Linear search under the lock; the list only grows, and each new entry is pushed at its head. */
    while (s != NULL && strcmp (s->text, cStr) != 0)
        s = s->nextConstant;

    if (s == NULL && (s = makeString (cStr, strlen (cStr), true)) != NULL)
    {
        s->nextConstant = constantStrings;
        constantStrings = s;
    }
    pthread_mutex_unlock (&constantsLock);
    return s;
}

CFIndex CFStringGetLength (CFStringRef str) { return isType (str, typeString) ? (CFIndex) str->length : 0; }

Boolean CFStringGetCString (CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    if (! isType (str, typeString) || buffer == NULL || bufferSize <= 0)
        return false;
    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII)
        return false;
    /* The buffer must also hold the NUL; a 5-character string needs bufferSize of at least 6. */
    if ((CFIndex) str->length + 1 > bufferSize)
        return false;

    memcpy (buffer, str->text, str->length + 1);
    return true;
}

const char* CFStringGetCStringPtr (CFStringRef str, CFStringEncoding encoding)
{
    (void) encoding;
    /* The encoding argument is ignored; the inline text is returned for any encoding. */
    return isType (str, typeString) ? str->text : NULL;
}

/* A growable text buffer for formatting. */
typedef struct
{
    /* Always NUL-terminated once anything has been appended, so it can be passed to C string
       functions. */
    char* text;
    size_t length;
    size_t capacity;
    /* Sticky: after one failed growth every later append is skipped, and callers check this once
       at the end. */
    bool failed;
} TextBuffer;

static void appendBytes (TextBuffer* b, const char* bytes, size_t n)
{
    if (b->failed)
        return;

    /* Space for the NUL is included; from empty, appending 100 bytes doubles 64 to 128. */
    if (b->length + n + 1 > b->capacity)
    {
        size_t capacity = b->capacity == 0 ? 64 : b->capacity;
        while (b->length + n + 1 > capacity)
            capacity *= 2;

        char* grown = realloc (b->text, capacity);
        if (grown == NULL)
        {
            b->failed = true;
            return;
        }
        b->text = grown;
        b->capacity = capacity;
    }
    memcpy (b->text + b->length, bytes, n);
    b->length += n;
    b->text[b->length] = '\0';
}

static void appendDescription (TextBuffer* b, CFTypeRef cf)
{
    char scratch[64];

    /* Appends the text that the %@ conversion prints for one object. */
    if (cf == NULL)
        appendBytes (b, "(null)", 6);
    else if (isType (cf, typeString))
        appendBytes (b, ((CFStringRef) cf)->text, ((CFStringRef) cf)->length);
    else if (isType (cf, typeNumber))
    {
        CFNumberRef n = cf;
        /* Floats use %g, so 0.1 prints as 0.1 and 1e20 as 1e+20; 64 bytes fit any %g or %lld
           result. */
        int len = n->isFloat ? snprintf (scratch, sizeof scratch, "%g", n->real)
                             : snprintf (scratch, sizeof scratch, "%lld", (long long) n->integer);
        appendBytes (b, scratch, (size_t) len);
    }
    else if (isType (cf, typeURL))
        appendDescription (b, ((CFURLRef) cf)->path);
    else
    {
        /* Types without a text form print their numeric type ID and address. */
        int len = snprintf (scratch, sizeof scratch, "<CFType %lu %p>", asObject (cf)->type, cf);
        appendBytes (b, scratch, (size_t) len);
    }
}

CFStringRef CFStringCreateWithFormat (CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format, ...)
{
    (void) alloc;
    (void) formatOptions;
    if (! isType (format, typeString))
        return NULL;

    TextBuffer out = { 0 };
    /* Appending nothing still allocates, so out.text is non-NULL and an empty format yields an
       empty string. */
    appendBytes (&out, "", 0);

    va_list args;
    va_start (args, format);

    const char* p = format->text;
    while (*p != '\0' && ! out.failed)
    {
        if (*p != '%')
        {
            /* Copies the literal run up to the next '%' in one append instead of byte by byte. */
            const char* next = strchr (p, '%');
            size_t n = next != NULL ? (size_t) (next - p) : strlen (p);
            appendBytes (&out, p, n);
            p += n;
            continue;
        }

        /* One conversion: % flags width .precision length conversion */
        const char* start = p++;
        /* Skips flags, width digits and precision without interpreting them; they stay in
           conversionText for snprintf. */
        while (*p != '\0' && strchr ("-+ #0", *p) != NULL)
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.')
            for (++p; *p >= '0' && *p <= '9'; ++p)
                ;

        int longs = 0;
        bool sizeT = false;
        /* Counts 'l' to choose long or long long; 'h' is skipped because short arguments arrive
           promoted to int. */
        while (*p == 'l' || *p == 'h' || *p == 'z')
        {
            if (*p == 'l')
                ++longs;
            if (*p == 'z')
                sizeT = true;
            ++p;
        }

        char conversion = *p;
        /* A format ending in a bare '%' or in modifiers drops that trailing conversion and keeps
           the text produced so far. */
        if (conversion == '\0')
            break;
        ++p;

        char conversionText[32];
        /* The conversion text spans from '%' through the conversion letter, e.g. "%-08.3lx" is 8
           bytes; 32 or more fails the call. */
        size_t conversionLength = (size_t) (p - start);
        if (conversionLength >= sizeof conversionText)
        {
            out.failed = true;
            break;
        }
        memcpy (conversionText, start, conversionLength);
        conversionText[conversionLength] = '\0';

        char scratch[128];
        int len = -1;
        switch (conversion)
        {
            /* continue skips the shared snprintf result check below, since these cases append
               directly. */
            case '%': appendBytes (&out, "%", 1); continue;
            case '@': appendDescription (&out, va_arg (args, CFTypeRef)); continue;
            case 'd':
            case 'i':
                if (sizeT)
                    len = snprintf (scratch, sizeof scratch, conversionText, va_arg (args, size_t));
                else if (longs >= 2)
                    len = snprintf (scratch, sizeof scratch, conversionText, va_arg (args, long long));
                else if (longs == 1)
                    len = snprintf (scratch, sizeof scratch, conversionText, va_arg (args, long));
                else
                    len = snprintf (scratch, sizeof scratch, conversionText, va_arg (args, int));
                break;
            case 'u':
            case 'x':
            case 'X':
                if (sizeT)
                    len = snprintf (scratch, sizeof scratch, conversionText, va_arg (args, size_t));
                else if (longs >= 2)
                    len = snprintf (scratch, sizeof scratch, conversionText, va_arg (args, unsigned long long));
                else if (longs == 1)
                    len = snprintf (scratch, sizeof scratch, conversionText, va_arg (args, unsigned long));
                else
                    len = snprintf (scratch, sizeof scratch, conversionText, va_arg (args, unsigned int));
                break;
            case 'c': len = snprintf (scratch, sizeof scratch, conversionText, va_arg (args, int)); break;
            case 'f':
            case 'g':
            case 'e': len = snprintf (scratch, sizeof scratch, conversionText, va_arg (args, double)); break;
            case 's':
            {
                const char* s = va_arg (args, const char*);
                /* %s appends the whole string and ignores any width or precision in the
                   conversion. */
                appendBytes (&out, s != NULL ? s : "(null)", s != NULL ? strlen (s) : 6);
                continue;
            }
            /* An unsupported conversion fails the whole call instead of printing the specification
               literally. */
            default: out.failed = true; break;
        }

        /* A conversion whose output needs 128 bytes or more fails rather than being truncated. */
        if (len < 0 || (size_t) len >= sizeof scratch)
            out.failed = true;
        else
            appendBytes (&out, scratch, (size_t) len);
    }
    va_end (args);

    /* On any failure the partial text is discarded and NULL is returned. */
    CFStringRef result = out.failed ? NULL : makeString (out.text, out.length, false);
    free (out.text);
    return result;
}

/* ---- numbers ---- */

CFTypeID CFNumberGetTypeID (void) { return typeNumber; }

static bool isFloatNumberType (CFNumberType type)
{
    /* CGFloat is treated as a double here, since only Float32 and Float types count as single
       precision. */
    return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type || type == kCFNumberFloatType ||
        type == kCFNumberDoubleType || type == kCFNumberCGFloatType;
}

/* Maps each supported integer type to its storage width; 0 marks a type that CFNumberCreate
   rejects. */
static int integerTypeBytes (CFNumberType type)
{
    switch (type)
    {
        case kCFNumberSInt8Type:
        case kCFNumberCharType: return 1;
        case kCFNumberSInt16Type:
        case kCFNumberShortType: return 2;
        case kCFNumberSInt32Type:
        case kCFNumberIntType: return 4;
        case kCFNumberSInt64Type:
        case kCFNumberLongType:
        case kCFNumberLongLongType:
        case kCFNumberCFIndexType:
        case kCFNumberNSIntegerType: return 8;
        default: return 0;
    }
}

static bool isSinglePrecision (CFNumberType type) { return type == kCFNumberFloat32Type || type == kCFNumberFloatType; }

CFNumberRef CFNumberCreate (CFAllocatorRef alloc, CFNumberType type, const void* valuePtr)
{
    (void) alloc;
    if (valuePtr == NULL || (! isFloatNumberType (type) && integerTypeBytes (type) == 0))
        return NULL;

    struct __CFNumber* n = newObject (sizeof (struct __CFNumber), typeNumber);
    if (n == NULL)
        return NULL;

    n->isFloat = isFloatNumberType (type);
    if (n->isFloat)
        n->real = isSinglePrecision (type) ? (double) *(const float*) valuePtr : *(const double*) valuePtr;
    else
        switch (integerTypeBytes (type))
        {
            /* Each width is read as a signed value and sign-extended into the int64 field. */
            case 1: n->integer = *(const int8_t*) valuePtr; break;
            case 2: n->integer = *(const int16_t*) valuePtr; break;
            case 4: n->integer = *(const int32_t*) valuePtr; break;
            default: n->integer = *(const int64_t*) valuePtr; break;
        }
    return n;
}

Boolean CFNumberIsFloatType (CFNumberRef number) { return isType (number, typeNumber) && number->isFloat; }

Boolean CFNumberGetValue (CFNumberRef number, CFNumberType type, void* valuePtr)
{
    if (! isType (number, typeNumber) || valuePtr == NULL)
        return false;

    if (isFloatNumberType (type))
    {
        double value = number->isFloat ? number->real : (double) number->integer;
        /* An integer converts exactly only if the double casts back to it; 2^53+1 becomes 2^53 and
           reports false, and the 2^63 bound avoids casting out of range. */
        bool exact = number->isFloat || (value >= -0x1p63 && value < 0x1p63 && (int64_t) value == number->integer);
        if (isSinglePrecision (type))
        {
            float f = (float) value;
            *(float*) valuePtr = f;
            /* NaN never compares equal to itself, so it is accepted separately; 0.1 as double to
               float reports false. */
            return exact && (isnan (value) || (double) f == value);
        }
        *(double*) valuePtr = value;
        return exact;
    }

    int bytes = integerTypeBytes (type);
    if (bytes == 0)
        return false;

    int64_t value;
    bool exact = true;
    if (number->isFloat)
    {
        double real = number->real;
        /* NaN and values outside the int64 range fail this test; they saturate to INT64_MIN or
           INT64_MAX and report inexact. */
        if (! (real >= -0x1p63 && real < 0x1p63))
        {
            value = real < 0 ? INT64_MIN : INT64_MAX;
            exact = false;
        }
        else
        {
            value = (int64_t) real;
            /* Fractions truncate toward zero: 3.5 stores 3 and reports false. */
            exact = (double) value == real;
        }
    }
    else
        value = number->integer;

    switch (bytes)
    {
        /* The narrowed value is stored even when out of range, but exact then becomes false; 300
           requested as SInt8 returns false. */
        case 1:
            *(int8_t*) valuePtr = (int8_t) value;
            exact = exact && value >= INT8_MIN && value <= INT8_MAX;
            break;
        case 2:
            *(int16_t*) valuePtr = (int16_t) value;
            exact = exact && value >= INT16_MIN && value <= INT16_MAX;
            break;
        case 4:
            *(int32_t*) valuePtr = (int32_t) value;
            exact = exact && value >= INT32_MIN && value <= INT32_MAX;
            break;
        default: *(int64_t*) valuePtr = value; break;
    }
    return exact;
}

/* ---- data ---- */

CFTypeID CFDataGetTypeID (void) { return typeData; }

CFDataRef CFDataCreate (CFAllocatorRef alloc, const uint8_t* bytes, CFIndex length)
{
    (void) alloc;
    /* A zero length may pass NULL bytes; a negative length is rejected. */
    if (length < 0 || (length > 0 && bytes == NULL))
        return NULL;

    struct __CFData* d = newObject (sizeof (struct __CFData) + (size_t) length, typeData);
    if (d == NULL)
        return NULL;

    d->length = length;
    if (length > 0)
        memcpy (d->bytes, bytes, (size_t) length);
    return d;
}

CFIndex CFDataGetLength (CFDataRef data) { return isType (data, typeData) ? data->length : 0; }

/* For an empty data object this still points at the inline array, which has no readable bytes. */
const uint8_t* CFDataGetBytePtr (CFDataRef data) { return isType (data, typeData) ? data->bytes : NULL; }

/* ---- UUIDs ---- */

CFTypeID CFUUIDGetTypeID (void) { return typeUUID; }

/* Interns by all 16 bytes: equal bytes return the same constant object, which callers never
   release. */
CFUUIDRef CFUUIDGetConstantUUIDWithBytes (CFAllocatorRef alloc, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
    uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11, uint8_t b12,
    uint8_t b13, uint8_t b14, uint8_t b15)
{
    (void) alloc;
    const CFUUIDBytes bytes = { b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15 };

    pthread_mutex_lock (&constantsLock);
    struct __CFUUID* u = constantUUIDs;
    while (u != NULL && memcmp (&u->bytes, &bytes, sizeof bytes) != 0)
        u = u->nextConstant;

    if (u == NULL && (u = newConstant (sizeof (struct __CFUUID), typeUUID)) != NULL)
    {
        u->bytes = bytes;
        u->nextConstant = constantUUIDs;
        constantUUIDs = u;
    }
    pthread_mutex_unlock (&constantsLock);
    return u;
}

CFUUIDRef CFUUIDCreateFromUUIDBytes (CFAllocatorRef alloc, CFUUIDBytes bytes)
{
    (void) alloc;
    /* Not interned: each call makes a new counted object, so two such UUIDs are equal by CFEqual
       but not by address. */
    struct __CFUUID* u = newObject (sizeof (struct __CFUUID), typeUUID);
    if (u != NULL)
        u->bytes = bytes;
    return u;
}

CFUUIDBytes CFUUIDGetUUIDBytes (CFUUIDRef uuid)
{
    CFUUIDBytes none = { 0 };
    /* A non-UUID argument yields zero-filled bytes rather than signalling failure. */
    return isType (uuid, typeUUID) ? uuid->bytes : none;
}

/* ---- URLs ---- */

CFTypeID CFURLGetTypeID (void) { return typeURL; }

CFURLRef CFURLCreateWithFileSystemPath (
    CFAllocatorRef alloc, CFStringRef path, CFURLPathStyle style, Boolean isDirectory)
{
    (void) alloc;
    (void) isDirectory;
    /* Only POSIX paths are supported; the path string is kept as given, with no normalisation or
       trailing slash. */
    if (! isType (path, typeString) || style != kCFURLPOSIXPathStyle)
        return NULL;

    struct __CFURL* url = newObject (sizeof (struct __CFURL), typeURL);
    if (url != NULL)
        url->path = CFRetain (path);
    return url;
}

CFStringRef CFURLCopyFileSystemPath (CFURLRef url, CFURLPathStyle style)
{
    if (! isType (url, typeURL) || style != kCFURLPOSIXPathStyle)
        return NULL;
    /* Returns the URL's own path object with one extra reference, which the caller must release. */
    return CFRetain (url->path);
}

Boolean CFURLGetFileSystemRepresentation (CFURLRef url, Boolean resolveAgainstBase, uint8_t* buffer, CFIndex maxBufLen)
{
    (void) resolveAgainstBase;
    if (! isType (url, typeURL))
        return false;
    /* Fails when the buffer cannot hold the path plus its NUL. */
    return CFStringGetCString (url->path, (char*) buffer, maxBufLen, kCFStringEncodingUTF8);
}

Boolean CFURLResourceIsReachable (CFURLRef url, CFErrorRef* error)
{
    /* error is always cleared; an unreachable path is reported only through the false result. */
    if (error != NULL)
        *error = NULL;
    /* Reachability is only whether access can see the path, so a dangling symlink counts as
       unreachable. */
    return isType (url, typeURL) && access (url->path->text, F_OK) == 0;
}

/* ---- bundles ---- */

CFTypeID CFBundleGetTypeID (void) { return typeBundle; }

/* The text of <string> following <key>name</key> in an XML property list; the
   caller frees it. Enough for the flat keys a bundle's Info.plist holds. */
static char* plistString (const char* plist, const char* name)
{
    /* A name long enough to be truncated here produces a key that is never found. */
    char key[128];
    snprintf (key, sizeof key, "<key>%s</key>", name);
    const char* at = strstr (plist, key);
    if (at == NULL)
        return NULL;

    at += strlen (key);
    /* Skips whitespace between the key and its value so indented plists still match. */
    while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')
        ++at;
    if (strncmp (at, "<string>", 8) != 0)
        return NULL;

    at += 8;
    const char* end = strstr (at, "</string>");
    /* Returns the raw text between the tags; an unterminated <string> yields NULL. */
    return end == NULL ? NULL : strndup (at, (size_t) (end - at));
}

/* A bundle's Info.plist, the way the plug-in reads every file it does not own outright
   (files/SafeFileRead.h): a pipe, device or folder in its place is refused without
   blocking, and nothing past 1 MiB is read. */
static char* readFile (const char* path)
{
    enum { maximumBytes = 1 << 20 };
    struct stat status;
    /* stat rejects a non-regular or oversized path before open is attempted. */
    if (stat (path, &status) != 0 || ! S_ISREG (status.st_mode) || status.st_size > maximumBytes)
        return NULL;
    const int descriptor = open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return NULL;
    /* Checks the opened descriptor again, so a regular file swapped for something else after stat
       is still refused. */
    if (fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        close (descriptor);
        return NULL;
    }

    TextBuffer b = { 0 };
    char chunk[4096];
    ssize_t n;
    size_t total = 0;
    /* If the file grew after stat, reading stops once total passes 1 MiB and the check below
       discards the result. */
    while ((n = read (descriptor, chunk, sizeof chunk)) > 0 && total <= maximumBytes)
    {
        appendBytes (&b, chunk, (size_t) n);
        total += (size_t) n;
    }
    close (descriptor);

    /* n < 0 means a read error; any failure frees the partial buffer and returns NULL. */
    if (b.failed || n < 0 || total > maximumBytes)
    {
        free (b.text);
        return NULL;
    }
    return b.text;
}

/* Bundle folder of a loaded object: the part of its real path before
   "/Contents/Linux/". The caller frees it. */
static char* bundleFolderOf (const char* objectPath)
{
    if (objectPath == NULL || objectPath[0] == '\0')
        return NULL;

    /* realpath resolves symlinks so the folder found is the real bundle location; the returned
       string is reused as the result. */
    char* real = realpath (objectPath, NULL);
    if (real == NULL)
        return NULL;

    char* marker = strstr (real, "/Contents/Linux/");
    if (marker == NULL)
    {
        free (real);
        return NULL;
    }
    *marker = '\0';
    return real;
}

typedef struct
{
    /* Borrowed from the caller's string; found, when set, owns a malloc'd folder path. */
    const char* identifier;
    char* folder;
} BundleSearch;

static int visitLoadedObject (struct dl_phdr_info* info, size_t size, void* data)
{
    (void) size;
    BundleSearch* search = data;

    /* Objects not inside a bundle, including the main program with its empty name, are skipped. */
    char* folder = bundleFolderOf (info->dlpi_name);
    if (folder == NULL)
        return 0;

    char infoPath[PATH_MAX];
    snprintf (infoPath, sizeof infoPath, "%s/Contents/Info.plist", folder);
    char* plist = readFile (infoPath);
    char* identifier = plist != NULL ? plistString (plist, "CFBundleIdentifier") : NULL;
    bool match = identifier != NULL && strcmp (identifier, search->identifier) == 0;
    free (identifier);
    free (plist);

    if (! match)
    {
        free (folder);
        return 0;
    }
    /* Ownership of folder passes to the caller; returning 1 stops dl_iterate_phdr at the first
       match. */
    search->folder = folder;
    return 1;
}

CFBundleRef CFBundleGetBundleWithIdentifier (CFStringRef bundleID)
{
    if (! isType (bundleID, typeString))
        return NULL;

    pthread_mutex_lock (&constantsLock);
    struct __CFBundle* bundle = bundles;
    /* Cached bundles are checked first so the filesystem scan runs at most once per identifier
       found. */
    while (bundle != NULL && ! CFEqual (bundle->identifier, bundleID))
        bundle = bundle->next;
    /* The lock is dropped during the scan so file reads do not block other users of the intern
       lists. */
    pthread_mutex_unlock (&constantsLock);
    if (bundle != NULL)
        return bundle;

    BundleSearch search = { bundleID->text, NULL };
    dl_iterate_phdr (visitLoadedObject, &search);
    if (search.folder == NULL)
        return NULL;

    pthread_mutex_lock (&constantsLock);
    /* Another thread may have found it meanwhile. */
    bundle = bundles;
    while (bundle != NULL && ! CFEqual (bundle->identifier, bundleID))
        bundle = bundle->next;

    /* Only inserted if no other thread added it; otherwise the cached bundle is returned and this
       search result discarded. */
    if (bundle == NULL && (bundle = newConstant (sizeof (struct __CFBundle), typeBundle)) != NULL)
    {
        /* Both strings are constants, so returned bundles and their strings stay valid for the
           life of the process. */
        bundle->identifier = makeString (bundleID->text, bundleID->length, true);
        bundle->folder = makeString (search.folder, strlen (search.folder), true);
        if (bundle->identifier == NULL || bundle->folder == NULL)
        {
            free ((void*) bundle->identifier);
            free ((void*) bundle->folder);
            free (bundle);
            bundle = NULL;
        }
        else
        {
            bundle->next = bundles;
            bundles = bundle;
        }
    }
    pthread_mutex_unlock (&constantsLock);
    /* The folder text has been copied into a constant string, so the search copy is always freed
       here. */
    free (search.folder);
    return bundle;
}

CFStringRef CFBundleGetIdentifier (CFBundleRef bundle)
{
    /* Returns the bundle's constant string without a new reference; releasing it has no effect. */
    return isType (bundle, typeBundle) ? bundle->identifier : NULL;
}

CFURLRef CFBundleCopyBundleURL (CFBundleRef bundle)
{
    if (! isType (bundle, typeBundle))
        return NULL;
    /* Builds a new URL on each call, which the caller must release. */
    return CFURLCreateWithFileSystemPath (NULL, bundle->folder, kCFURLPOSIXPathStyle, true);
}

CFURLRef CFBundleCopyResourceURL (
    CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType, CFStringRef subDirName)
{
    if (! isType (bundle, typeBundle) || ! isType (resourceName, typeString))
        return NULL;

    char path[PATH_MAX];
    /* The path is folder/Contents/Resources/[sub/]name[.type]; "icon" with type "png" and no
       subdirectory gives folder/Contents/Resources/icon.png. */
    int len = snprintf (path, sizeof path, "%s/Contents/Resources/%s%s%s%s%s", bundle->folder->text,
        isType (subDirName, typeString) ? subDirName->text : "", isType (subDirName, typeString) ? "/" : "",
        resourceName->text, isType (resourceType, typeString) ? "." : "",
        isType (resourceType, typeString) ? resourceType->text : "");
    /* NULL is returned when the path would be truncated or nothing exists at it. */
    if (len < 0 || (size_t) len >= sizeof path || access (path, F_OK) != 0)
        return NULL;

    CFStringRef pathString = CFStringCreateWithCString (NULL, path, kCFStringEncodingUTF8);
    if (pathString == NULL)
        return NULL;

    CFURLRef url = CFURLCreateWithFileSystemPath (NULL, pathString, kCFURLPOSIXPathStyle, false);
    /* The URL holds its own reference on the path, so dropping the creation reference leaves the
       string alive. */
    CFRelease (pathString);
    return url;
}
