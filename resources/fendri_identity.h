/* The effect's identity: the one place its name, category, match name,
   version and flags are written. The code, the resource script and CMake
   (cmake/FendriIdentity.cmake, which makes the project version, the export
   definition, the install note and the package name from it) all read this
   file, so it holds only #defines of plain strings, L-suffixed integers and
   '|' (windres rejects shifts; CMake reads one "#define NAME value" a line).
   Every product of the build takes its name, grouping and version from here;
   tests/packaging/identity_test.py fails when any of them disagrees. */
#ifndef FENDRI_IDENTITY_H
#define FENDRI_IDENTITY_H

#define FENDRI_NAME "Fendri"
#define FENDRI_CATEGORY "Bezil"
#define FENDRI_MATCH_NAME "QTRX Fendri"
#define FENDRI_DESCRIPTION "Remove black from the source to produce an alpha"
#define FENDRI_MODULE_NAME "Fendri_64.aex"
#define FENDRI_ENTRY_POINT "EntryPointFunc"
/* For hosts that know plug-ins by a reverse-domain identifier. */
#define FENDRI_IDENTIFIER "com.qtrx.fendri"

/* The version's parts, and the word they pack to in the host's packing:
   major bits 19-21, minor 15-18, bug-fix 11-14, stage 9-10, build 0-8. */
#define FENDRI_VERSION_MAJOR 1L
#define FENDRI_VERSION_MINOR 1L
#define FENDRI_VERSION_BUGFIX 1L
#define FENDRI_VERSION_STAGE 3L
#define FENDRI_VERSION_BUILD 1L
#define FENDRI_VERSION_WORD 0x00088E01L

/* Effect API version the PiPL declares, and the PiPL's own version. */
#define FENDRI_SPEC_VERSION_MAJOR 13
#define FENDRI_SPEC_VERSION_MINOR 0
#define FENDRI_PIPL_VERSION_MAJOR 2
#define FENDRI_PIPL_VERSION_MINOR 0

/* Out flags: output extent, pixel independence, deep colour. The run-time
   word adds KEEP_RESOURCE_OPEN; the PiPL word instead says it overrides the
   run-time word, so a host that reads only the PiPL sees the same render
   capabilities. */
#define FENDRI_OUT_FLAGS_SHARED (0x00000040L | 0x00000400L | 0x02000000L)
#define FENDRI_OUT_FLAGS (FENDRI_OUT_FLAGS_SHARED | 0x00000001L)
#define FENDRI_PIPL_OUT_FLAGS (FENDRI_OUT_FLAGS_SHARED | 0x00800000L)
/* Out flags 2: collapsed parameter groups, smart render, float colour. */
#define FENDRI_OUT_FLAGS2 (0x00000008L | 0x00000400L | 0x00001000L)

#define FENDRI_PIPL_RESOURCE_ID 16000

#endif
