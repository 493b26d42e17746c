#pragma once
// The bridge between the framework's images and gdk-pixbuf, for the platform backend.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "lumora/framework/image.h"

namespace lumora::fw {

// A new pixbuf holding a copy of the image, or null when the image is empty or its pixels
// do not fill width x height.
GdkPixbuf* pixbuf_from_image(const Image& image);

}  // namespace lumora::fw
