#pragma once

// A page of HTML as real sites serve it, for the benchmarks: a head of metadata,
// links, a long style sheet and scripts; a body of navigation, articles with
// inline markup and attributes, a table, a form and a footer, and a script at its
// end. ASCII only, so that its size is the same in bytes and in characters.

#include <cstddef>
#include <string>

namespace bench {

inline std::string RealHtmlPage(std::size_t bytes, int seed = 0) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Weekly notices - Example site</title>\n"
        "<link rel=\"stylesheet\" href=\"/static/css/main.3f9a2c.css\">\n"
        "<link rel=\"icon\" href=\"/favicon.ico\" sizes=\"any\">\n"
        "<meta property=\"og:title\" content=\"Weekly notices\">\n<style>\n";
    for (int i = 0; i < 40; ++i) {
        page += ".c" + std::to_string(i) + " > a:hover, .nav-item[data-state=\"open\"] .c" +
                std::to_string(i) +
                "{color:#1f2328;margin:0 auto;padding:.25rem .5rem;border-radius:4px}\n";
    }
    page +=
        "</style>\n<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer."
        "push(arguments)}gtag('js',new Date());for(var i=0;i<10&&i>=0;i++){if(i<5){gtag('"
        "config','X-'+i)}}</script>\n<script type=\"application/ld+json\">{\"@context\":"
        "\"https://schema.org\",\"@type\":\"WebPage\",\"name\":\"Weekly notices\"}</script>\n"
        "</head>\n<body class=\"page page-news\">\n<header class=\"site-header\">"
        "<nav aria-label=\"Main\"><ul class=\"nav\">";
    for (int i = 0; i < 12; ++i) {
        page += "<li class=\"nav-item\"><a class=\"nav-link\" href=\"/section/" +
                std::to_string(i) + "\" data-track=\"nav-" + std::to_string(i) + "\">Section " +
                std::to_string(i) + "</a></li>";
    }
    page += "</ul></nav></header>\n<main id=\"content\">\n";
    const std::string tail =
        "</main>\n<footer class=\"site-footer\"><p>&copy; 2026 Example. All rights reserved."
        "</p></footer>\n<script src=\"/static/js/app.8d1e.js\" defer></script>\n<script>"
        "document.addEventListener('DOMContentLoaded',function(){var n=document."
        "querySelectorAll('.c1');for(var k=0;k<n.length;k++){n[k].hidden=false}})</script>\n"
        "</body>\n</html>\n";
    for (int n = 0;; ++n) {
        const std::string id = std::to_string(seed) + "-" + std::to_string(n);
        std::string article =
            "<article class=\"card c" + std::to_string(n % 40) + "\" id=\"post-" + id +
            "\" data-id=\"" + id + "\">\n<h2 class=\"card-title\"><a href=\"/news/" + id +
            "\">Notice " + id +
            ": the timetable changes from next month</a></h2>\n<p class=\"meta\"><time "
            "datetime=\"2026-12-20T09:00\">20 December 2026</time> by <span class=\"author\">"
            "the editors</span></p>\n<p>From the first of next month the <b>morning service</b>"
            " leaves ten minutes earlier, and the <a href=\"/lines/3\" title=\"Line 3\">third "
            "line</a> stops at <em>two more stations</em>. See the <a href=\"/help\">help "
            "pages</a> for details.</p>\n<table class=\"times\"><thead><tr><th>Stop</th><th>"
            "Now</th><th>Then</th></tr></thead><tbody><tr><td>North</td><td>7:10</td><td>7:00"
            "</td></tr><tr><td>Centre</td><td>7:25</td><td>7:15</td></tr></tbody></table>\n"
            "<form class=\"subscribe\" action=\"/subscribe\" method=\"post\"><label for=\"m" +
            id + "\">Mail</label><input id=\"m" + id +
            "\" type=\"email\" name=\"mail\" placeholder=\"you@example.com\"><button "
            "type=\"submit\" class=\"btn btn-primary\">Subscribe</button></form>\n<script>"
            "(function(){var el=document.getElementById('post-" +
            id +
            "');if(el&&el.dataset.id.length>0){el.classList.add('seen')}})();</script>\n"
            "</article>\n";
        if (page.size() + article.size() + tail.size() > bytes) break;
        page += article;
    }
    // Exactly the size asked for: a comment pads what the last article left.
    const std::size_t left =
        bytes > page.size() + tail.size() ? bytes - page.size() - tail.size() : 0;
    page += left >= 7 ? "<!--" + std::string(left - 7, ' ') + "-->" : std::string(left, ' ');
    return page + tail;
}

}  // namespace bench
