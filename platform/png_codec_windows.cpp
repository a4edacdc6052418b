/*
 * Encodes RGBA pixels to PNG and decodes PNG to RGBA in memory through the Windows Imaging
 * Component. Each direction joins COM, creates an imaging factory and runs a chain of calls that
 * carries one HRESULT along: after the first failure the later steps are skipped, and a check
 * further down turns the code into reason. Decoding has two such checks, because the pixel limit
 * is tested between reading the size and allocating the pixels.
 */
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace quillwork::platform {
namespace {

// Releases a COM object on every way out.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  // For calls that hand back a new object through a pointer. The old pointer is overwritten
  // without a Release, so pass it only while the holder is empty.
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

std::string failure(const char* step, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", step, static_cast<unsigned long>(hr));
  return text;
}

// The Windows Imaging Component lives in COM; each call joins the calling
// thread to the apartment it is in, or makes one, and leaves it as it was.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    // Every successful CoInitializeEx, S_FALSE for an already joined thread included, needs its
    // own CoUninitialize; a failed one must have none.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  // RPC_E_CHANGED_MODE means the thread already lives in an apartment of the other kind. COM works
  // there too, so the codec carries on.
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

bool factory(Com<IWICImagingFactory>& f, std::string& reason) {
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(f.out()));
  if (FAILED(hr)) reason = failure("creating the Windows Imaging Component", hr);
  return SUCCEEDED(hr);
}

}  // namespace

bool encodePng(const RgbaImage& source, std::vector<uint8_t>& png, std::string& reason) {
  if (source.width == 0 || source.height == 0 || source.rgba.size() != size_t(source.width) * source.height * 4) {
    reason = "the image has no pixels for its size";
    return false;
  }
  // Declared before the COM holders so that it is destroyed after them: the objects must be
  // released before the thread leaves COM.
  ComScope com;
  if (!com.usable()) {
    reason = failure("CoInitializeEx", com.result());
    return false;
  }
  Com<IWICImagingFactory> wic;
  if (!factory(wic, reason)) return false;
  Com<IStream> stream;
  Com<IWICBitmapEncoder> encoder;
  Com<IWICBitmapFrameEncode> frame;
  // TRUE makes the stream own its global memory and free it with the last Release, so the memory
  // handle fetched below is never freed here.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
  if (SUCCEEDED(hr)) hr = wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.out(), nullptr);
  if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
  if (SUCCEEDED(hr)) hr = frame->SetSize(source.width, source.height);
  // The PNG encoder takes BGRA; the picture's channels are swapped into it.
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  // SetPixelFormat may succeed yet write back a different format that the encoder prefers. The
  // bytes below are laid out as BGRA, so any other answer counts as a failure.
  if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) hr = E_FAIL;
  std::vector<uint8_t> bgra(source.rgba);
  // Swaps the first and third byte of each pixel in the copy: 10, 20, 30, 255 becomes 30, 20, 10,
  // 255.
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  if (SUCCEEDED(hr)) hr = frame->WritePixels(source.height, source.width * 4, UINT(bgra.size()), bgra.data());
  // The frame has to be committed before the encoder, whose Commit finishes the file in the
  // stream.
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  HGLOBAL memory = nullptr;
  if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(stream.get(), &memory);
  STATSTG stat{};
  // The stream's own size is the PNG's length; the global memory block behind it can be larger.
  if (SUCCEEDED(hr)) hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) {
    reason = failure("encoding PNG", hr);
    return false;
  }
  const void* bytes = GlobalLock(memory);
  if (!bytes) {
    reason = "encoding PNG: the encoded bytes cannot be read";
    return false;
  }
  png.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + stat.cbSize.QuadPart);
  GlobalUnlock(memory);
  return true;
}

bool decodePng(std::span<const uint8_t> bytes, RgbaImage& out, std::string& reason, uint64_t maxPixels) {
  ComScope com;
  if (!com.usable()) {
    reason = failure("CoInitializeEx", com.result());
    return false;
  }
  Com<IWICImagingFactory> wic;
  if (!factory(wic, reason)) return false;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICFormatConverter> converter;
  HRESULT hr = wic->CreateStream(stream.out());
  // The stream reads the caller's bytes in place without copying them, so they must stay valid
  // until the decoder is released at the end of this call.
  if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), DWORD(bytes.size()));
  if (SUCCEEDED(hr))
    hr = wic->CreateDecoderFromStream(stream.get(), &GUID_ContainerFormatPng, WICDecodeMetadataCacheOnDemand,
                                      decoder.out());
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
  UINT width = 0, height = 0;
  if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
  if (FAILED(hr)) {
    reason = failure("reading PNG", hr);
    return false;
  }
  // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the limit.
  if (uint64_t(width) * height > maxPixels) {
    reason = tooManyPixels(width, height, maxPixels);
    return false;
  }
  hr = wic->CreateFormatConverter(converter.out());
  // The converter delivers RGBA whatever the file stores, so no channel swap is needed on this
  // side.
  if (SUCCEEDED(hr))
    hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                               WICBitmapPaletteTypeCustom);
  out.width = width;
  out.height = height;
  out.rgba.assign(size_t(width) * height * 4, 0);
  if (SUCCEEDED(hr)) hr = converter->CopyPixels(nullptr, width * 4, UINT(out.rgba.size()), out.rgba.data());
  // Covers the converter steps as well. By now out already has its new size, so its contents count
  // only when true is returned.
  if (FAILED(hr)) {
    reason = failure("reading PNG", hr);
    return false;
  }
  return true;
}

}  // namespace quillwork::platform

#endif
