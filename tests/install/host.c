/* A host built out of the tree against the installed library: with no pad present the start
   fails cleanly and the stop is harmless. */
#include <stdio.h>

#include <zazaradaz/qv.h>

int main(void) {
  ZzWindow* window = zzHostCreateWindow(400, 250);
  ZzDeviceContext* dc = zzHostCreateDC();
  DeviceInfoBlock info;
  const int32_t started = QVInitalize(window, window, dc, &info);
  QVFinalize();
  zzHostDestroyDC(dc);
  zzHostDestroyWindow(window);
  printf("QVInitalize: %d\n", (int)started);
  return started == 1 ? 0 : 2;
}
