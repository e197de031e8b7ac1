// Owners for system handles, so every way out of an operation releases what it acquired.
#pragma once
#include <windows.h>

// Kernel object handle (file, process, thread, mutex, token); null and
// INVALID_HANDLE_VALUE both mean "none".
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~ScopedHandle() { Reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    // The source is left empty, so its destructor closes nothing and the handle keeps a single
    // owner.
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        // Release runs before Reset, so the source has given up its handle by the time this object
        // closes its old one and takes over.
        if (this != &other) Reset(other.Release());
        return *this;
    }
    HANDLE Get() const { return handle_; }
    // Both values are needed: CreateFileW reports failure as INVALID_HANDLE_VALUE, while calls
    // such as OpenProcess return null.
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    // Closes the present handle before storing the new one, so it must not be given the handle it
    // already holds.
    void Reset(HANDLE handle = nullptr) {
        if (Valid()) CloseHandle(handle_);
        handle_ = handle;
    }
    // The caller must close what it receives; the destructor no longer will.
    HANDLE Release() {
        HANDLE h = handle_;
        handle_ = nullptr;
        return h;
    }

private:
    HANDLE handle_;
};

// FindFirstFileW search handle.
class ScopedFind {
public:
    explicit ScopedFind(HANDLE handle) : handle_(handle) {}
    ~ScopedFind() {
        if (Valid()) FindClose(handle_);
    }
    ScopedFind(const ScopedFind&) = delete;
    ScopedFind& operator=(const ScopedFind&) = delete;
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Open registry key.
class ScopedKey {
public:
    ScopedKey() = default;
    ~ScopedKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    HKEY Get() const { return key_; }
    // For calls that return a key through a pointer. It does not close a key already held, so use
    // it on an empty owner.
    HKEY* Put() { return &key_; }

private:
    HKEY key_ = nullptr;
};

// COM interface pointer.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (ptr_ != nullptr) ptr_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return ptr_; }
    T* Get() const { return ptr_; }
    // Meant for an empty pointer: an interface already held would be overwritten without its
    // Release.
    void** PutVoid() { return reinterpret_cast<void**>(&ptr_); }

private:
    T* ptr_ = nullptr;
};

// Module loaded at run time.
class ScopedModule {
public:
    explicit ScopedModule(HMODULE module) : module_(module) {}
    // Function pointers taken from the module are valid only while this object lives.
    ~ScopedModule() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    ScopedModule(const ScopedModule&) = delete;
    ScopedModule& operator=(const ScopedModule&) = delete;
    HMODULE Get() const { return module_; }

private:
    HMODULE module_;
};
