#pragma once
// COM glue for WebView2's callbacks: IUnknown, a handler object that forwards Invoke to a
// lambda, and an owning pointer. WRL does that on MSVC; mingw-w64 has no WRL.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace lumora::fw::win32 {

// An owning COM pointer: releases what it holds.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com& operator=(Com o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  // Takes a reference the caller already owns (an out-parameter's).
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// IUnknown for an object implementing the interface I (whose IID is `iid`): reference
// counting, and QueryInterface for I and IUnknown. The object deletes itself with its last
// reference.
template <class I>
class Unknown : public I {
 public:
  explicit Unknown(const IID& iid) : iid_(iid) {}
  virtual ~Unknown() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};

// Implements a one-method handler interface I with a function taking Invoke's arguments;
// Invoke's signature is read off the interface.
template <class I, class Sig = decltype(&I::Invoke)>
class Handler;

template <class I, class... A>
class Handler<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : public Unknown<I> {
 public:
  Handler(const IID& iid, std::function<HRESULT(A...)> fn) : Unknown<I>(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  std::function<HRESULT(A...)> fn_;
};

// A new handler object holding one reference, which the caller hands on (or releases).
template <class I, class F>
Com<I> make_handler(const IID& iid, F fn) {
  Com<I> out;
  *out.put() = new Handler<I>(iid, std::move(fn));
  return out;
}

}  // namespace lumora::fw::win32
