/* Voxa100: the voice codec library (libVoxa100.so; Voxa100.dll on Windows).
 *
 * Two entry points, called with command-line style arguments:
 *
 *   Encoder: argv[1] option "-4" (4-bit ADPCM codes, the default), "-3" (3-bit
 *            codes) or "-2" (12-bit linear samples); argv[2] the input, a wave
 *            file when its path ends in lower-case "wav", otherwise headerless
 *            16-bit little-endian mono samples; argv[3] the output code stream.
 *   Decoder: argv[1] option "-4" or "-3"; argv[2] a code stream; argv[3] the
 *            output, 16-bit little-endian mono samples without a header.
 *
 * Options are read from argv[1] onward while they begin with "-"; the two
 * paths are always argv[2] and argv[3], so argc must be at least 4. Paths are
 * UTF-8 text on every system (on Windows too, where the library opens them
 * through the UTF-16 calls).
 * Both return 0 on success and -1 on failure.
 *
 * The codec keeps its state (predictor, step sizes, bit reader and writer)
 * for as long as the library is loaded and never resets it: the files of one
 * load form one continuous chain, exactly as the device expects them. Calls
 * are not reentrant: one call at a time per process.
 *
 * Failures are reported through `report` (may be null): the library formats
 * the failure text (for example "x.wav file not found to read.\n") into a
 * block of 512 bytes from malloc(), cut to fit and NUL-terminated, and hands
 * it to the callback. The receiver owns the block and releases it with free().
 * With a null callback the text is dropped. The remaining arguments are
 * reserved and ignored.
 */
#ifndef TARVO_CODEC_VOXA100_H
#define TARVO_CODEC_VOXA100_H

#if defined(_WIN32)
#ifdef VOXA_BUILDING_LIBRARY
#define VOXA_EXPORT __declspec(dllexport)
#else
#define VOXA_EXPORT __declspec(dllimport)
#endif
#else
#define VOXA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one failure text; the receiver frees it with free(). */
typedef void (*VoxaReportFn)(char* text);

VOXA_EXPORT int Encoder(int argc, char** argv, int reserved1, VoxaReportFn report, int reserved2,
                        void* reserved3);
VOXA_EXPORT int Decoder(int argc, char** argv, int reserved1, VoxaReportFn report, int reserved2,
                        void* reserved3);

/* Function pointer types for callers that load the library by name. */
typedef int (*VoxaEncoderFn)(int, char**, int, VoxaReportFn, int, void*);
typedef int (*VoxaDecoderFn)(int, char**, int, VoxaReportFn, int, void*);

#ifdef __cplusplus
}
#endif

#endif /* TARVO_CODEC_VOXA100_H */
