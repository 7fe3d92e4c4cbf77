/* One patch made the way the publisher makes them (zstd with the old content as a prefix, a
 * window just larger than the larger content, a checksum and the content size in the frame),
 * with the parameters to choose from given on the command line; the patch is applied again to
 * check it. Prints one line: wall seconds, CPU seconds, patch bytes, new content bytes and the
 * peak resident memory in KiB.
 *
 *   patch_choices LEVEL WORKERS WINDOW_EXTRA LDM OLD NEW
 *
 * WORKERS 0 compresses on the calling thread; WINDOW_EXTRA widens the window by powers of two;
 * LDM 1 turns long-distance matching on, 0 leaves it to the level. */
#define ZSTD_STATIC_LINKING_ONLY
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <zstd.h>

static char* ReadAll(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  long length = ftell(file);
  fseek(file, 0, SEEK_SET);
  char* data = malloc(length > 0 ? (size_t)length : 1);
  if (data == NULL || fread(data, 1, (size_t)length, file) != (size_t)length) {
    fclose(file);
    free(data);
    return NULL;
  }
  fclose(file);
  *size = (size_t)length;
  return data;
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double CpuSeconds(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

static int Set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
  size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
  if (ZSTD_isError(result)) {
    fprintf(stderr, "parameter %d = %d: %s\n", (int)parameter, value, ZSTD_getErrorName(result));
    return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: patch_choices LEVEL WORKERS WINDOW_EXTRA LDM OLD NEW\n");
    return 2;
  }
  int level = atoi(argv[1]), workers = atoi(argv[2]), extra = atoi(argv[3]), ldm = atoi(argv[4]);
  size_t oldSize = 0, newSize = 0;
  char* old = ReadAll(argv[5], &oldSize);
  char* new = ReadAll(argv[6], &newSize);
  if (old == NULL || new == NULL) {
    fprintf(stderr, "cannot read %s or %s\n", argv[5], argv[6]);
    return 1;
  }
  size_t larger = oldSize > newSize ? oldSize : newSize;
  int windowLog = 0;
  while (larger >>= 1) ++windowLog;
  windowLog += 1;
  if (windowLog < ZSTD_WINDOWLOG_MIN) windowLog = ZSTD_WINDOWLOG_MIN;
  windowLog += extra;

  double wall = Now(), cpu = CpuSeconds();
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (!Set(context, ZSTD_c_compressionLevel, level) || !Set(context, ZSTD_c_windowLog, windowLog) ||
      (ldm && !Set(context, ZSTD_c_enableLongDistanceMatching, 1)) ||
      !Set(context, ZSTD_c_checksumFlag, 1) || !Set(context, ZSTD_c_contentSizeFlag, 1) ||
      (workers > 0 && !Set(context, ZSTD_c_nbWorkers, workers))) {
    return 1;
  }
  if (ZSTD_isError(ZSTD_CCtx_refPrefix(context, old, oldSize))) return 1;
  size_t bound = ZSTD_compressBound(newSize);
  char* patch = malloc(bound);
  size_t patchSize = ZSTD_compress2(context, patch, bound, new, newSize);
  if (ZSTD_isError(patchSize)) {
    fprintf(stderr, "zstd: %s\n", ZSTD_getErrorName(patchSize));
    return 1;
  }
  wall = Now() - wall;
  cpu = CpuSeconds() - cpu;
  ZSTD_freeCCtx(context);

  ZSTD_DCtx* decoder = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(decoder, ZSTD_d_windowLogMax, windowLog);
  ZSTD_DCtx_refPrefix(decoder, old, oldSize);
  char* back = malloc(newSize > 0 ? newSize : 1);
  size_t backSize = ZSTD_decompressDCtx(decoder, back, newSize, patch, patchSize);
  if (ZSTD_isError(backSize) || backSize != newSize || memcmp(back, new, newSize) != 0) {
    fprintf(stderr, "the patch does not give the new content back\n");
    return 1;
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("%.3f %.3f %zu %zu %ld\n", wall, cpu, patchSize, newSize, usage.ru_maxrss);
  return 0;
}
