/* Compiled as C into the library test: the public header must stay usable
 * from C, and the pointer types callers load the exports into must match the
 * exported declarations. */
#include "codec/voxa100.h"

_Static_assert(__builtin_types_compatible_p(__typeof__(&Encoder), VoxaEncoderFn),
               "VoxaEncoderFn matches Encoder");
_Static_assert(__builtin_types_compatible_p(__typeof__(&Decoder), VoxaDecoderFn),
               "VoxaDecoderFn matches Decoder");
