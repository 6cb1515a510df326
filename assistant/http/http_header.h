#pragma once
// Header collections of the HTTP client: the request headers a caller adds and the response
// headers it gets back, and the server's Last-Modified time. Portable: no windows.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nelto {

// A date and time to the second as the server states it (UTC); all zero when there is none.
struct HttpDateTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    bool IsZero() const { return Year == 0; }
    bool operator==(const HttpDateTime&) const = default;
};

// What the client needs of a header collection. Texts are UTF-8.
class IHttpHeader {
public:
    virtual ~IHttpHeader() = default;
    virtual int Count() const = 0;
    virtual std::string Name(int index) const = 0;
    virtual std::string Value(int index) const = 0;
    virtual void Add(std::string_view name, std::string_view value) = 0;
    virtual void Clear() = 0;
    // Replaces the entries by those of raw response header text: lines ended by CR LF (a bare LF
    // is taken too), "Name: value"; the status line and lines without a colon are skipped.
    virtual void SetText(std::string_view raw) = 0;
    // The value of the first entry of that name (case ignored), "" when there is none.
    virtual std::string Find(std::string_view name) const = 0;
    virtual void SetLastModified(const HttpDateTime& time) = 0;
    virtual HttpDateTime LastModified() const = 0;
};

// The plain list of entries, in the order added.
class THttpHeader : public IHttpHeader {
public:
    int Count() const override { return static_cast<int>(entries_.size()); }
    std::string Name(int index) const override;
    std::string Value(int index) const override;
    void Add(std::string_view name, std::string_view value) override;
    void Clear() override { entries_.clear(); }
    void SetText(std::string_view raw) override;
    std::string Find(std::string_view name) const override;
    void SetLastModified(const HttpDateTime& time) override { lastModified_ = time; }
    HttpDateTime LastModified() const override { return lastModified_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    HttpDateTime lastModified_;
};

// Surrounding blanks and tabs removed.
std::string_view TrimBlanks(std::string_view text);

}  // namespace nelto
