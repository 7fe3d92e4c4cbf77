/* The reference for the verify-only run: zlib's Adler-32 of every file named on standard input
 * (one path a line), read in 1 MiB pieces. Prints the number of files and bytes read. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

int main(int argc, char** argv) {
  if (argc > 1) {
    const int help = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
    fputs("usage: adler_ref < PATHS\n"
          "zlib's Adler-32 of every file named on standard input, one path a line, read in\n"
          "1 MiB pieces; prints the number of files and bytes read.\n",
          help ? stdout : stderr);
    return help ? 0 : 2;
  }
  static unsigned char piece[1 << 20];
  char path[4096];
  unsigned long long files = 0, bytes = 0;
  unsigned long fold = 0;
  while (fgets(path, sizeof path, stdin) != NULL) {
    path[strcspn(path, "\n")] = '\0';
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
      perror(path);
      return 1;
    }
    uLong adler = adler32(0L, Z_NULL, 0);
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, file)) > 0) {
      adler = adler32(adler, piece, (uInt)got);
      bytes += got;
    }
    fclose(file);
    fold ^= adler;
    ++files;
  }
  printf("%llu files, %llu bytes, fold %08lx\n", files, bytes, fold);
  return 0;
}
