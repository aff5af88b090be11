/* Marks the entry points that the shared library exports; everything else stays hidden. */
#ifndef ZAZARADAZ_EXPORT_H
#define ZAZARADAZ_EXPORT_H

#if defined(__GNUC__)
#define ZZ_EXPORT __attribute__((visibility("default")))
#else
#define ZZ_EXPORT
#endif

#ifdef __cplusplus
#define ZZ_EXTERN_C extern "C"
#else
#define ZZ_EXTERN_C
#endif

#define ZZ_API ZZ_EXTERN_C ZZ_EXPORT

#endif
