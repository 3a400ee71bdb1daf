/* The header as a C program reads it: it compiles as C99 and links to the library. */
#include "eolmorph.h"

#include <string.h>

int main(void) {
  static const char in[] = "one\r\ntwo\r\n";
  unsigned char out[256];
  size_t len = 0;
  eolmorph_summary summary;
  if (eolmorph_output_bound(sizeof in - 1) > sizeof out)
    return 1;
  if (eolmorph_convert_range(EOLMORPH_UNIX, in, sizeof in - 1, EOLMORPH_NO_BYTE,
                             EOLMORPH_NO_BYTE, out, sizeof out, &len, &summary) != EOLMORPH_OK)
    return 1;
  return len == 8 && memcmp(out, "one\ntwo\n", 8) == 0 && summary.kind == EOLMORPH_DOS &&
                 summary.first_line == 1
             ? 0
             : 1;
}
