/* A front end written in C, built against the installed vestacore.h with warnings as errors:
 * it initialises the library, pings an object until its echo arrives through getUpdates, and
 * uses an array and the CRC. Exits 0 when every step gave what it should. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <time.h>

#include <vestacore.h>

_Static_assert(sizeof(vcFt8Result) == 32, "ft8decode writes 32-byte results");

static int32_t echoed = -1;
static void onEcho(int32_t value) { echoed = value; }

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: cFrontEnd log-file\n");
    return 2;
  }
  init(argv[1], 1);

  void* object = asyncObject_create();
  asyncObject_bindEcho(object, onEcho);
  asyncObject_Ping(object, 42);
  /* A generous deadline: the machine may be loaded. */
  const struct timespec pause = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 12000 && echoed != 42; ++i) {
    getUpdates();
    nanosleep(&pause, NULL);
  }
  asyncObject_release(object);
  if (echoed != 42) {
    fprintf(stderr, "no echo of the ping arrived (last %d)\n", (int)echoed);
    return 1;
  }

  vcArrayHandle* samples = floatArray_create(8);
  const int32_t size = floatArray_size(samples);
  float* data = (float*)floatArray_data(samples);
  if (size != 8 || data == NULL) {
    fprintf(stderr, "floatArray of 8 has size %d\n", (int)size);
    return 1;
  }
  data[7] = 1.0f;
  floatArray_delete(samples);

  /* "abc" with 12 bits reserved, then with its CRC written there. */
  const unsigned char reserved[] = {0x61, 0x62, 0x63, 0x00, 0x00};
  const unsigned char completed[] = {0x61, 0x62, 0x63, 0x00, 0xBA};
  if (crc12(reserved, 5) != 0x0BA || !crc12_check(completed, 5) || crc12_check(reserved, 5)) {
    fprintf(stderr, "crc12 of \"abc\" is %x\n", (unsigned)crc12(reserved, 5));
    return 1;
  }
  puts("C front end: init, echo, array and CRC as expected");
  return 0;
}
