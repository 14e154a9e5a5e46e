// Channels by name and role, their types and places, and the attributes a
// header hands on.
#include "tools/fendri/image/image_io.h"

#include <OpenImageIO/filesystem.h>
#include <webp/decode.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include "host/ae_abi.h"
#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/image/library_output.h"
#include "tools/fendri/pixels/rows.h"
#include "tools/fendri/base/carried.h"
#include "tools/fendri/image/webp_output.h"
#include "tools/fendri/image/written_check.h"
#include "tools/fendri/image/image_detail.h"

namespace fendri::tool::image_detail {

namespace {

// Which of R, G, B, A a channel's own name spells, or -1.
int RoleOf(const std::string& channel) {
  static const char* const names[4][3] = {
      {"r", "red", "rgb.r"}, {"g", "green", ""}, {"b", "blue", ""}, {"a", "alpha", ""}};
  for (int role = 0; role < 4; ++role)
    for (const char* n : names[role])
      if (*n && channel == n) return role;
  return -1;
}

std::string ChannelList(const OIIO::ImageSpec& desc) {
  std::string s;
  for (int c = 0; c < desc.nchannels; ++c) s += (c ? ", " : "") + std::string(desc.channel_name(c));
  return Printable(s, 400);
}

}  // namespace

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "diffuse.R" -> {"diffuse.", "r"}.
void SplitLayer(const std::string& name, std::string* layer, std::string* channel) {
  const std::size_t dot = name.rfind('.');
  *layer = dot == std::string::npos ? "" : name.substr(0, dot + 1);
  *channel = Lower(dot == std::string::npos ? name : name.substr(dot + 1));
}

// R, G, B and A of `layer` by name.
bool ChannelsOfLayer(const OIIO::ImageSpec& desc, const std::string& layer, int map[4]) {
  std::fill(map, map + 4, -1);
  for (int c = 0; c < desc.nchannels; ++c) {
    std::string l, ch;
    SplitLayer(std::string(desc.channel_name(c)), &l, &ch);
    if (Lower(l) != Lower(layer)) continue;
    const int role = RoleOf(ch);
    if (role >= 0 && map[role] < 0) map[role] = c;
  }
  return map[0] >= 0 && map[1] >= 0 && map[2] >= 0;
}

// The channel prefixes ("right.") of an OpenEXR multi-view file's views after
// the first, whose channels have none.
std::set<std::string> OtherViews(const OIIO::ImageSpec& desc) {
  std::set<std::string> views;
  const OIIO::ParamValue* p = desc.find_attribute("multiView");
  if (!p || p->type().basetype != TypeDesc::STRING) return views;
  for (int k = 1; k < p->nvalues() * std::max(1, p->type().arraylen); ++k)
    views.insert(std::string(static_cast<const OIIO::ustring*>(p->data())[k].string()) + ".");
  return views;
}

bool PickChannels(const OIIO::ImageSpec& desc, const std::vector<std::string>& names, int map[4],
                  std::string* error) {
  const int n = desc.nchannels;
  if (names.size() == 1) {
    std::string layer = names[0];
    if (!layer.empty() && layer.back() != '.') layer += '.';
    if (ChannelsOfLayer(desc, layer, map)) return true;
    *error = "no layer '" + Printable(names[0]) + "' with R, G and B; the channels are " + ChannelList(desc);
    return false;
  }
  if (!names.empty()) {
    map[3] = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      int index = -1;
      if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        index = name.size() <= 4 ? std::stoi(name) : n;
      } else {
        for (int c = 0; c < n && index < 0; ++c)
          if (desc.channel_name(c) == name) index = c;
        for (int c = 0; c < n && index < 0; ++c)
          if (Lower(desc.channel_name(c)) == Lower(name)) index = c;
      }
      if (index < 0 || index >= n) {
        *error = "no channel '" + Printable(name) + "'; the channels are " + ChannelList(desc);
        return false;
      }
      map[i] = index;
    }
    return true;
  }
  // By name: the unlayered R, G, B, A first, else the one layer that has them.
  if (ChannelsOfLayer(desc, "", map)) return true;
  std::vector<std::string> layers;
  for (int c = 0; c < n; ++c) {
    std::string l, ch;
    SplitLayer(std::string(desc.channel_name(c)), &l, &ch);
    int m[4];
    if (!l.empty() && RoleOf(ch) == 0 && ChannelsOfLayer(desc, l, m)) layers.push_back(l);
  }
  if (layers.size() == 1) return ChannelsOfLayer(desc, layers[0], map);
  if (layers.size() > 1) {
    *error = "cannot tell which channels are R, G, B, A; the channels are " + ChannelList(desc) +
             "; choose with --channels";
    return false;
  }
  // By position, among the channels of the first view: another view's
  // channel (right.Y beside Y) never serves as this one's alpha.
  std::vector<int> own;
  for (int c = 0; c < n; ++c) {
    std::string l, ch;
    SplitLayer(std::string(desc.channel_name(c)), &l, &ch);
    if (OtherViews(desc).count(l) == 0) own.push_back(c);
  }
  switch (own.size()) {
    case 1: map[0] = map[1] = map[2] = own[0], map[3] = -1; return true;
    case 2: map[0] = map[1] = map[2] = own[0], map[3] = own[1]; return true;
    case 3: map[0] = own[0], map[1] = own[1], map[2] = own[2], map[3] = -1; return true;
    case 4: {
      // A reader's alpha index is trusted only inside these channels (GIF's
      // says 4 of 4).
      const int alpha =
          std::find(own.begin(), own.end(), desc.alpha_channel) != own.end() ? desc.alpha_channel : own[3];
      int k = 0;
      for (int c : own)
        if (c != alpha && k < 3) map[k++] = c;
      map[3] = alpha;
      if (k == 3) return true;
      [[fallthrough]];
    }
    default:
      *error = "cannot tell which channels are R, G, B, A; the channels are " + ChannelList(desc) +
               "; choose with --channels";
      return false;
  }
}

int DepthOf(TypeDesc t) {
  return t.basetype == TypeDesc::UINT8 ? 8 : t.basetype == TypeDesc::UINT16 ? 16 : 32;
}

std::size_t ChannelOffset(const OIIO::ImageSpec& desc, int channel) {
  std::size_t off = 0;
  for (int c = 0; c < channel; ++c) off += desc.channel_bytes(c, true);
  return off;
}

TypeDesc ChannelType(const OIIO::ImageSpec& desc, int channel) {
  return desc.channelformats.empty() ? desc.format : desc.channelformats[channel];
}

// The attributes of `from` that are no other format's own, into `to`, a
// header for `format`. `matte`: a one-channel image, which takes no
// attribute of a format's channel layout, only the compression and
// OpenEXR's own from a file of its format.
void CopyAttributes(const OIIO::ImageSpec& from, const std::string& format, bool matte,
                    OIIO::ImageSpec* to) {
  const std::string own = format + ":";
  for (const OIIO::ParamValue& p : from.extra_attribs) {
    const std::string name = p.name().string();
    bool foreign = name == "compression";
    for (const char* prefix : kFormatPrefixes)
      if (name.compare(0, std::strlen(prefix), prefix) == 0 &&
          (own != prefix || (matte && own != "openexr:")))
        foreign = true;
    if (!foreign) to->extra_attribs.push_back(p);
  }
}

}  // namespace fendri::tool::image_detail
