/*
 * Loads an input plugin from a shared library and fills in the host's side of its record; what the
 * plugin then reports through that record goes to whatever hooks set_hooks installed.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "host/lib/host.h"

namespace vellhost {
namespace {

HostHooks hooks;
std::atomic<long> sleeps;

void host_add_vis_pcm(int time, int fmt, int nch, int length, void *data) {
  if (hooks.add_vis_pcm) hooks.add_vis_pcm(time, fmt, nch, length, data);
}

void host_set_info(char *title, int length, int rate, int freq, int nch) {
  if (hooks.set_info) hooks.set_info(title, length, rate, freq, nch);
}

}  // namespace

void set_hooks(HostHooks h) { hooks = std::move(h); }

long usleep_calls() { return sleeps.load(); }

InputPlugin *load_plugin(const std::string &path, OutputPlugin *output,
                         std::string *error) {
  // RTLD_NOW makes an unresolved function fail here, with a text from dlerror, rather than in the
  // middle of playback.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = dlerror();
    return nullptr;
  }
  using info_fn = InputPlugin *(*)();
  auto info = reinterpret_cast<info_fn>(dlsym(handle, "get_iplugin_info"));
  if (!info) {
    if (error) *error = path + ": no get_iplugin_info";
    dlclose(handle);
    return nullptr;
  }
  InputPlugin *ip = info();
  // The record is filled in before init runs, so that init already finds the output and the
  // callbacks in place.
  ip->handle = handle;
  ip->add_vis_pcm = host_add_vis_pcm;
  ip->set_info = host_set_info;
  ip->output = output;
  if (ip->init) ip->init();
  return ip;
}

}  // namespace vellhost

// The host library's sleep, which plugins call by name.
extern "C" void xmms_usleep(int usec) {
  vellhost::sleeps.fetch_add(1, std::memory_order_relaxed);
  usleep(static_cast<useconds_t>(usec));
}
