// Images through the Windows Imaging Component; needs no window, so the context thread may
// use it. COM is started for the calling thread where it is not yet.
#include <windows.h>
#include <wincodec.h>

#include "lumora/framework/png.h"

namespace lumora::fw {

namespace {

// A COM pointer released at the end of its scope.
template <typename T>
struct Com {
  // Holds one reference, released when the wrapper is destroyed.
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
  // Hands the slot to a Create call that stores an owned pointer in it; every use here passes an
  // empty wrapper.
  T** out() { return &p; }
};

// COM for this thread for the length of one call (S_FALSE: it was already started here).
struct ComScope {
  // Multithreaded apartment. S_FALSE counts as success, so it is balanced by CoUninitialize. If
  // the thread already has another apartment, the call fails and the destructor leaves COM alone.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

// Creates an in-process WIC factory; answers false when COM cannot create it.
bool make_factory(Com<IWICImagingFactory>& factory) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory.out())));
}

// Straight RGBA pixels of any bitmap source.
std::optional<Image> read_rgba(IWICImagingFactory* factory, IWICBitmapSource* source) {
  Com<IWICFormatConverter> converter;
  // Converts any source pixel format to 32-bit RGBA with no dithering and no palette.
  if (FAILED(factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(source, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return std::nullopt;
  UINT w = 0, h = 0;
  // A zero width or height counts as a failure.
  if (FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0) return std::nullopt;
  Image img;
  img.width = w;
  img.height = h;
  // Rows are packed with a stride of w*4 bytes, so a 3x2 image takes 24 bytes.
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  if (FAILED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(img.rgba.size()), img.rgba.data())))
    return std::nullopt;
  return img;
}

}  // namespace

std::optional<Image> decode_png(const unsigned char* data, std::size_t size) {
  // Null data, empty input and sizes over 0x7FFFFFFF are refused before the DWORD cast.
  if (!data || size == 0 || size > 0x7FFFFFFF) return std::nullopt;
  // Declared before the COM pointers, so they are destroyed, and released, before COM is
  // uninitialized.
  ComScope com;
  Com<IWICImagingFactory> factory;
  if (!make_factory(factory)) return std::nullopt;
  Com<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))))
    return std::nullopt;
  Com<IWICBitmapDecoder> decoder;
  // Only the PNG container decoder is asked for, so data in any other format fails here.
  if (FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out())) ||
      FAILED(decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand)))
    return std::nullopt;
  Com<IWICBitmapFrameDecode> frame;
  // Only the first frame is read.
  if (FAILED(decoder->GetFrame(0, frame.out()))) return std::nullopt;
  return read_rgba(factory.p, frame.p);
}

Image scale_image(const Image& image, int width, int height) {
  // The pixel buffer must hold exactly width*height*4 bytes, because WIC reads it with that stride
  // and total size.
  if (image.width == 0 || image.height == 0 || width <= 0 || height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return Image{};
  ComScope com;
  Com<IWICImagingFactory> factory;
  if (!make_factory(factory)) return Image{};
  Com<IWICBitmap> bitmap;
  // The const_cast only matches the API's non-const parameter.
  if (FAILED(factory->CreateBitmapFromMemory(image.width, image.height, GUID_WICPixelFormat32bppRGBA, image.width * 4,
                                             static_cast<UINT>(image.rgba.size()),
                                             const_cast<BYTE*>(image.rgba.data()), bitmap.out())))
    return Image{};
  Com<IWICBitmapScaler> scaler;
  // Scales with linear interpolation to exactly the requested size; the aspect ratio is not kept.
  if (FAILED(factory->CreateBitmapScaler(scaler.out())) ||
      FAILED(scaler->Initialize(bitmap.p, static_cast<UINT>(width), static_cast<UINT>(height),
                                WICBitmapInterpolationModeLinear)))
    return Image{};
  // A failed read answers an empty Image, as every other failure here does.
  return read_rgba(factory.p, scaler.p).value_or(Image{});
}

}  // namespace lumora::fw
