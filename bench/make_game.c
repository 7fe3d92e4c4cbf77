/* Writes a synthetic game installation for the update benchmark: about FILES files of TOTAL_MB
 * megabytes in all, many small ones and a few large ones, every other file compressible text and
 * the rest random bytes. Deterministic for a seed.
 *
 *   make_game DIR TOTAL_MB FILES SEED
 *   make_game --small DIR FILES SEED  (only small files, 1 to 64 KiB, log-uniform: about 15 KiB
 *                                      each on average)
 *   make_game --rewrite FILE SEED     (new content of the same size and kind, for a patch)
 *   make_game --edit FILE SEED        (about 1% of the bytes changed in 100 scattered places,
 *                                      and 3 insertions of 4 KiB that shift what follows) */

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static uint64_t state;

static uint64_t Next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

static const char* const kWords[] = {
    "sword",   "shield", "potion", "dragon", "castle", "quest",  "level",  "mana",
    "texture", "mesh",   "sound",  "music",  "script", "vertex", "shader", "bone",
    "player",  "enemy",  "item",   "skill",  "map",    "portal", "guild",  "coin",
    "north",   "south",  "east",   "west",   "fire",   "water",  "earth",  "air"};

/* Fills `fill` bytes: random, or words with numbers (LZMA takes it to about a third). */
static void FillContent(unsigned char* buffer, size_t fill, int compressible) {
  if (compressible) {
    size_t at = 0;
    while (at < fill) {
      uint64_t r = Next();
      const char* word = kWords[r & 31];
      char text[48];
      int n = (r >> 5) % 4 == 0
                  ? snprintf(text, sizeof text, "%s %u\n", word, (unsigned)((r >> 8) % 100000))
                  : snprintf(text, sizeof text, "%s ", word);
      for (int i = 0; i < n && at < fill; ++i) buffer[at++] = (unsigned char)text[i];
    }
  } else {
    for (size_t at = 0; at < fill; at += 8) {
      uint64_t r = Next();
      memcpy(buffer + at, &r, fill - at < 8 ? fill - at : 8);
    }
  }
}

static int WriteContent(FILE* out, uint64_t size, int compressible) {
  static unsigned char buffer[1 << 16];
  while (size > 0) {
    size_t fill = size < sizeof buffer ? (size_t)size : sizeof buffer;
    FillContent(buffer, fill, compressible);
    if (fwrite(buffer, 1, fill, out) != fill) return -1;
    size -= fill;
  }
  return 0;
}

static int MakeDirectories(char* path) {
  for (char* p = path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    if (mkdir(path, 0755) != 0 && errno != EEXIST) return -1;
    *p = '/';
  }
  return 0;
}

static int WriteFile(const char* path, uint64_t size, int compressible) {
  char copy[4096];
  snprintf(copy, sizeof copy, "%s", path);
  if (MakeDirectories(copy) != 0) return -1;
  FILE* out = fopen(path, "wb");
  if (out == NULL) return -1;
  int rc = WriteContent(out, size, compressible);
  if (fclose(out) != 0) rc = -1;
  return rc;
}

/* A new release of an archive: regions of it replaced by new content of its kind, and a few
 * insertions. */
static int EditFile(const char* path) {
  FILE* in = fopen(path, "rb");
  if (in == NULL) return -1;
  fseek(in, 0, SEEK_END);
  long length = ftell(in);
  fseek(in, 0, SEEK_SET);
  size_t size = length > 0 ? (size_t)length : 0;
  const size_t insertion = 4096, insertions = 3, regions = 100;
  unsigned char* content = malloc(size + insertions * insertion);
  if (content == NULL || fread(content, 1, size, in) != size) return free(content), fclose(in), -1;
  fclose(in);
  int compressible = size > 0 && content[0] >= 'a' && content[0] <= 'z';
  size_t region = size / 100 / regions;
  for (size_t i = 0; i < regions && region > 0; ++i) {
    size_t at = (size_t)(Next() % (size - region));
    FillContent(content + at, region, compressible);
  }
  for (size_t i = 0; i < insertions && size > 0; ++i) {
    size_t at = (size_t)(Next() % size);
    memmove(content + at + insertion, content + at, size - at);
    FillContent(content + at, insertion, compressible);
    size += insertion;
  }
  FILE* out = fopen(path, "wb");
  if (out == NULL) return free(content), -1;
  int rc = fwrite(content, 1, size, out) == size ? 0 : -1;
  if (fclose(out) != 0) rc = -1;
  free(content);
  return rc;
}

/* Many small files in 100 folders: the per-file cost of an update dominates, not decoding. */
static int MakeSmallGame(const char* dir, unsigned files) {
  char path[4096];
  for (unsigned i = 0; i < files; ++i) {
    /* 2^(10 + 6u) bytes for u uniform in [0, 1). */
    double u = (double)(Next() >> 11) / 9007199254740992.0;
    uint64_t size = (uint64_t)(1024.0 * pow(2.0, 6.0 * u));
    snprintf(path, sizeof path, "%s/data/small/%02u/s%05u.dat", dir, i % 100, i);
    if (WriteFile(path, size, i % 2 == 0) != 0) return perror(path), -1;
  }
  return 0;
}

static const char kUsage[] =
    "usage: make_game DIR TOTAL_MB FILES SEED\n"
    "       make_game --small DIR FILES SEED\n"
    "       make_game --rewrite FILE SEED\n"
    "       make_game --edit FILE SEED\n"
    "A synthetic game for the update benchmark, deterministic for a seed: about FILES files of\n"
    "TOTAL_MB megabytes, many small and a few large, half compressible text; --small only files\n"
    "of 1 to 64 KiB; --rewrite gives FILE new content of its size and kind; --edit changes about\n"
    "1% of FILE in scattered places and inserts three 4 KiB pieces.\n";

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "--small") == 0) {
    state = strtoull(argv[4], NULL, 10) * 0x9E3779B97F4A7C15ull + 1;
    return MakeSmallGame(argv[2], (unsigned)strtoul(argv[3], NULL, 10)) == 0 ? 0 : 1;
  }
  if (argc == 4 && strcmp(argv[1], "--edit") == 0) {
    state = strtoull(argv[3], NULL, 10) * 0x9E3779B97F4A7C15ull + 1;
    return EditFile(argv[2]) == 0 ? 0 : (perror(argv[2]), 1);
  }
  if (argc == 4 && strcmp(argv[1], "--rewrite") == 0) {
    struct stat info;
    if (stat(argv[2], &info) != 0) return perror(argv[2]), 1;
    FILE* in = fopen(argv[2], "rb");
    int first = in != NULL ? fgetc(in) : EOF;
    if (in != NULL) fclose(in);
    state = strtoull(argv[3], NULL, 10) * 0x9E3779B97F4A7C15ull + 1;
    /* Text starts with a letter; the odd random file that does too becomes text, which a patch
     * may well do. */
    int compressible = first >= 'a' && first <= 'z';
    return WriteFile(argv[2], (uint64_t)info.st_size, compressible) == 0 ? 0 : 1;
  }
  if (argc != 5) {
    fputs(kUsage, stderr);
    return 2;
  }
  const char* dir = argv[1];
  const uint64_t total = strtoull(argv[2], NULL, 10) << 20;
  const unsigned files = (unsigned)strtoul(argv[3], NULL, 10);
  state = strtoull(argv[4], NULL, 10) * 0x9E3779B97F4A7C15ull + 1;
  if (files < 20) return fprintf(stderr, "at least 20 files\n"), 2;

  /* A few large archives take 40% of the bytes, some medium files 20%, and the many small files
   * the rest, most of them tiny. */
  const unsigned large = 8, medium = files / 40;
  const unsigned small = files - large - medium;
  const uint64_t largeBytes = total * 4 / 10, mediumBytes = total * 2 / 10;
  const uint64_t smallBytes = total - largeBytes - mediumBytes;
  uint64_t* weights = calloc(small, sizeof *weights);
  uint64_t weightSum = 0;
  for (unsigned i = 0; i < small; ++i) {
    /* Sizes spread over three orders of magnitude. */
    uint64_t r = Next();
    weights[i] = (uint64_t)1 << (r % 12);
    weights[i] += (r >> 8) % weights[i];
    weightSum += weights[i];
  }

  char path[4096];
  unsigned index = 0;
  for (unsigned i = 0; i < files; ++i, ++index) {
    uint64_t size;
    if (i < large) {
      size = largeBytes / large;
      snprintf(path, sizeof path, "%s/data/archive%02u.pak", dir, i);
    } else if (i < large + medium) {
      size = mediumBytes / medium;
      snprintf(path, sizeof path, "%s/data/media/m%04u.bin", dir, i);
    } else {
      const unsigned k = i - large - medium;
      size = smallBytes * weights[k] / weightSum;
      snprintf(path, sizeof path, "%s/data/assets/%02u/a%05u.dat", dir, k % 37, k);
    }
    if (WriteFile(path, size, index % 2 == 0) != 0) return perror(path), 1;
  }
  free(weights);
  return 0;
}
