/*
 * Turns the --output text into an OutputChoice, and that choice into the Sink or Output it names.
 * For host_alsa the inner choice stays as text in file and is parsed a second time when the output
 * is made.
 */
#include "host/outputs/output_choice.h"

#include "host/common/report.h"
#include "host/outputs/alsa_output.h"
#include "host/outputs/host_alsa_output.h"

namespace vellcli {

bool parse_output(const std::string &text, OutputChoice *choice) {
  if (text == "null" || text == "raw") {
    *choice = {text == "raw" ? OutputChoice::raw : OutputChoice::null, {}};
    return true;
  }
  // The length test refuses "wav:" without a file name.
  if (text.rfind("wav:", 0) == 0 && text.size() > 4) {
    *choice = {OutputChoice::wav, text.substr(4)};
    return true;
  }
  if (text == "alsa") {
    *choice = {OutputChoice::alsa, "default"};
    return true;
  }
  if (text.rfind("alsa:", 0) == 0 && text.size() > 5) {
    *choice = {OutputChoice::alsa, text.substr(5)};
    return true;
  }
  if (text == "host-alsa") {
    *choice = {OutputChoice::host_alsa, "null"};
    return true;
  }
  OutputChoice heard;
  // "host-alsa:wav:a.wav" is parsed again as "wav:a.wav", and that remainder becomes file.
  // Refusing both ALSA kinds inside keeps the inner choice to one that make_sink has a real sink
  // for.
  if (text.rfind("host-alsa:", 0) == 0 &&
      parse_output(text.substr(10), &heard) &&
      heard.kind != OutputChoice::alsa &&
      heard.kind != OutputChoice::host_alsa) {
    *choice = {OutputChoice::host_alsa, text.substr(10)};
    return true;
  }
  return false;
}

std::unique_ptr<Sink> make_sink(const OutputChoice &choice) {
  switch (choice.kind) {
    case OutputChoice::raw:
      return make_fd_sink(report_fd());
    case OutputChoice::wav:
      return make_wav_sink(choice.file);
    case OutputChoice::null:
    case OutputChoice::alsa:
    case OutputChoice::host_alsa:
      break;
  }
  return make_null_sink();
}

std::unique_ptr<Output> make_output(const OutputChoice &choice, bool realtime) {
  if (choice.kind == OutputChoice::alsa) return make_alsa_output(choice.file);
  if (choice.kind == OutputChoice::host_alsa) {
    OutputChoice heard;
    // parse_output accepted this text before; on text it refuses, heard would keep its default
    // kind, null.
    parse_output(choice.file, &heard);
    return make_host_alsa_output(std::make_shared<vellhost::HostAlsaModel>(),
                                 make_sink(heard));
  }
  // Only here does realtime matter; the ALSA kinds ignore it.
  return make_sink_output(make_sink(choice), realtime);
}

}  // namespace vellcli
