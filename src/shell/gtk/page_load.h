#pragma once
// Where the window's main-frame load stands, in one place: whether a document of the view's
// web process is shown (only then can a page have asked for a navigation), whether the view
// lost its web process, whether the load in flight lost the network process under it, and
// whether the document shown is the program's error page.

#include <string>
#include <string_view>

namespace shell::gtk {

class PageLoad {
public:
    // The main frame starts a load, the one after a crash included.
    void started(std::string_view address) {
        if (document_ == Document::Dead) document_ = Document::Absent;
        lost_ = false;
        address_ = address;
    }
    // The main frame shows the load's document from here on.
    void committed() {
        document_ = Document::Live;
        error_page_ = error_page_ == ErrorPage::Asked ? ErrorPage::Shown : ErrorPage::Other;
    }
    // Every document the view showed went with its web process.
    void web_process_ended() {
        document_ = Document::Dead;
        lost_ = false;
    }
    // The load in flight lost the network process; a failed one says where it was.
    void lose(std::string_view failed_address = {}) {
        lost_ = true;
        if (!failed_address.empty()) address_ = failed_address;
    }
    // The lost load is being tried again.
    void retried() { lost_ = false; }
    // The next document committed is the program's error page.
    void error_page_asked() { error_page_ = ErrorPage::Asked; }

    bool live() const { return document_ == Document::Live; }
    // Its web process ended and no load has started since.
    bool dead() const { return document_ == Document::Dead; }
    bool lost() const { return lost_; }
    bool on_error_page() const { return error_page_ == ErrorPage::Shown; }
    // The load's address: where it started, or where it failed.
    const std::string& address() const { return address_; }

private:
    enum class Document { Absent, Live, Dead };
    enum class ErrorPage { Other, Asked, Shown };
    Document document_ = Document::Absent;
    ErrorPage error_page_ = ErrorPage::Other;
    bool lost_ = false;
    std::string address_;
};

}  // namespace shell::gtk
