// The two ends of a run of frames in order (a clip, or an image sequence
// made into one or out of one): a FrameSource opened with its own settings,
// which describes what it carries and reads frames, and a FrameSink opened
// against that description, which says what it drops, makes each frame its
// own on a worker and writes the frames in order. One implementation of each
// per kind: clips in video/, image sequences in image/.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostcore/host_core.h"
#include "tools/fendri/base/carried.h"
#include "tools/fendri/base/frame_loop.h"
#include "tools/fendri/base/say.h"
#include "tools/fendri/base/stream.h"

namespace fendri::tool {

// What a source holds of a frame between reading it and its render, or a
// sink between its render and writing it: a decoded picture with the audio
// before it, an image's header, the encoder's frame.
struct FrameData {
  virtual ~FrameData() = default;
};

// One frame on its way from the source to the sink.
struct Frame {
  std::int64_t index = 0;              // the source's number: a clip's from 0, a sequence's own
  std::int64_t pts = 0, duration = 0;  // in the source's time base
  std::unique_ptr<FrameData> in;       // the source's
  std::unique_ptr<FrameData> out;      // the sink's
};

// What every sink needs to know of the frames before the first one.
struct StreamFacts {
  VideoInfo info;
  int bitdepth = 8;          // of the rendered worlds
  bool selecting = false;    // --frames picks some of a clip's frames
  bool contiguous = false;   // and they are one run of frames
  std::string frames_text;   // --frames as given
  std::string timecode;      // of the first frame out, or empty
  // That shows the frames upright; none for a turn that is no quarter turn.
  std::optional<Orientation> orientation = Orientation{};
  std::size_t expected = 0;  // frames the progress counts on
  bool encoded = false;      // a working space encodes the rendered floats as `info` states
  NamedSpace named;          // into this space, where `info` states none
};

// Why a source or a sink did not open: the file and the error, or a usage
// error the command line made.
struct OpenFailure {
  std::string file, error;
  bool usage = false;
};

// The timecode of the first frame out: `info`'s moved on by `first` frames
// where its rate can count it, else empty with a note why it is dropped.
std::string FirstTimecode(const VideoInfo& info, std::int64_t first, std::vector<std::string>* notes);

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  const StreamFacts& facts() const { return facts_; }
  const SourceDescription& description() const { return description_; }
  // What opening it found worth a note (the stream chosen, a rate assumed).
  const std::vector<std::string>& notes() const { return notes_; }
  // Its files are read on the workers, which then keep every job.
  virtual bool reads_on_workers() const { return false; }
  // Its conversion borrows the sink's frame (FrameSink::Lend) for room.
  virtual bool borrows() const { return false; }
  // Before the first frame: the workers that Load will name.
  virtual void Start(unsigned workers) = 0;

  // On the reader thread, in order: the next frame, kEnd or kFatal.
  virtual Step Next(Frame& frame, Messages& messages, std::string* error) = 0;
  // On worker `worker`: the frame's pixels in a world of the worker's or of
  // the frame's own, in `loaded`; or kLost (said) or kFatal.
  virtual Step Load(Frame& frame, unsigned worker, hostcore::HostWorld** loaded, Messages& messages,
                    std::string* error) = 0;
  // Once the sink has made the rendered frame its own: what the source
  // holds of it goes.
  virtual void Release(Frame&) {}
  // The frame as messages name it.
  virtual std::string Name(const Frame& frame) const = 0;
  // After the last frame: what goes with the frames but follows the last
  // one (a clip's remaining audio), for the sink.
  virtual std::unique_ptr<FrameData> Rest() { return nullptr; }
  // Frames the input lost (--keep-going).
  virtual std::int64_t lost() const = 0;
  // The frames' values are encoded as `tags` by the time a sink takes them:
  // a working space converts them on the way.
  void Restate(const ColourTags& tags, const NamedSpace& named) {
    facts_.info.primaries = static_cast<AVColorPrimaries>(tags.primaries);
    facts_.info.transfer = static_cast<AVColorTransferCharacteristic>(tags.transfer);
    facts_.encoded = true;
    facts_.named = named;
  }

 protected:
  StreamFacts facts_;
  SourceDescription description_;
  std::vector<std::string> notes_;
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;  // an unfinished output is removed
  // What the source carries that this sink cannot, and choices it made.
  const std::vector<std::string>& notes() const { return notes_; }
  // Its encoder sets the pace and keeps frames of its own.
  virtual bool encoder_paced() const { return false; }
  // Before the first frame: the workers that Prepare will name.
  virtual void Start(unsigned workers) = 0;

  // On a worker, before the frame is loaded: its output is there already.
  virtual bool Skip(const Frame&) const { return false; }
  // On a worker, before the frame is loaded: room the source may fill first.
  virtual bool Lend(Frame&, std::string*) { return true; }
  // On a worker: the rendered frame made the sink's (converted, or written
  // as a file). `who` gets what an error names when it is not the source's
  // frame.
  virtual bool Prepare(Frame& frame, hostcore::HostWorld& rendered, unsigned worker, std::string* who,
                       std::string* error) = 0;
  // On the loop's thread, in order, with what the render made of it.
  virtual bool Write(Frame& frame, Step rendered, std::string* error) = 0;
  // After the last frame: `rest` (the source's) and the output closed.
  virtual bool Finish(std::unique_ptr<FrameData> rest, std::string* error) = 0;
  // After a failure or a stop: no unfinished output is left (a clip goes
  // whole, a sequence keeps its finished frames).
  virtual void Abandon() {}
  // What Abandon leaves, the end of the closing line ("; no output written").
  virtual std::string Abandoned() const = 0;
  // The output and its kind, for the closing line.
  virtual const std::string& path() const = 0;
  virtual std::string Label() const = 0;

 protected:
  std::vector<std::string> notes_;
};

}  // namespace fendri::tool
