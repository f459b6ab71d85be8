/*
 * Tests how http::request::formValue picks a value from a URL-encoded body, the query string and a
 * multipart body, and how http::parseMultipart splits parts. make builds a POST request with the
 * given type, body and query. multipartBody writes each field as one form-data part and ends with
 * the closing delimiter. Together the tests fix the lookup order, the percent decoding, which
 * content types are read, the body size limit and the multipart edge cases.
 */
#include <gtest/gtest.h>

#include "http/http.h"

namespace {

http::request make(std::string contentType, std::string body, std::string query = "") {
  http::request r;
  r.method = "POST";
  r.contentType = std::move(contentType);
  r.body = std::move(body);
  r.query = std::move(query);
  return r;
}

std::string multipartBody(const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& boundary) {
  std::string b;
  for (const auto& [k, v] : fields)
    b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v +
         "\r\n";
  b += "--" + boundary + "--\r\n";
  return b;
}

TEST(Form, BodyThenQueryThenMultipart) {
  const auto r = make("application/x-www-form-urlencoded", "a=body&b=1&b=2", "a=query&c=q&c=r");
  EXPECT_EQ(r.formValue("a"), "body");
  EXPECT_EQ(r.formValue("b"), "1");  // first of repeated keys
  EXPECT_EQ(r.formValue("c"), "q");
  EXPECT_EQ(r.formValue("missing"), "");

  // A URL-encoded body wins over the query, and the first of repeated keys wins; with multipart
  // the query comes first, so "a" is "query", while "d" is found only in the parts.
  const auto m = make("multipart/form-data; boundary=XyZ",
                      multipartBody({{"a", "multi"}, {"d", "only multipart"}}, "XyZ"), "a=query");
  EXPECT_EQ(m.formValue("a"), "query");
  EXPECT_EQ(m.formValue("d"), "only multipart");
}

TEST(Form, Decoding) {
  const auto r = make("Application/X-WWW-Form-Urlencoded; charset=UTF-8",
                      "q=a+b%20c&t=%C5%9F%26&bad=%zz&good=1&&noval&x=%");
  // Both + and %20 decode to a space; %C5%9F is the UTF-8 of ş and %26 an ampersand. The type
  // matches without regard to case and with its charset parameter ignored. "%zz", the empty pair
  // and the lone "%" are skipped without spoiling the pairs around them.
  EXPECT_EQ(r.formValue("q"), "a b c");
  EXPECT_EQ(r.formValue("t"), "ş&");
  EXPECT_EQ(r.formValue("bad"), "");  // undecodable pairs are skipped, the rest are used
  EXPECT_EQ(r.formValue("good"), "1");
  EXPECT_EQ(r.formValue("noval"), "");
  EXPECT_EQ(r.formValue("x"), "");
}

TEST(Form, BodyOfOtherTypeIsNotRead) {
  EXPECT_EQ(make("text/plain", "a=1").formValue("a"), "");
  EXPECT_EQ(make("", "a=1").formValue("a"), "");
  // A JSON body is never read for form values, but the query still answers.
  EXPECT_EQ(make("application/json", "{\"a\":1}", "a=2").formValue("a"), "2");
}

TEST(Form, BodyOverTheLimitContributesNothing) {
  const std::string body = "permit=yes&pad=" + std::string(100, 'x');
  // The second argument is a byte limit on the body: a body of exactly that size is read, one byte
  // over and it counts for nothing, while the query is still used.
  EXPECT_EQ(make("application/x-www-form-urlencoded", body).formValue("permit", body.size()),
            "yes");
  EXPECT_EQ(make("application/x-www-form-urlencoded", body).formValue("permit", body.size() - 1),
            "");
  EXPECT_EQ(make("application/x-www-form-urlencoded", body, "permit=q").formValue("permit", 10),
            "q");
  const std::string mp = multipartBody({{"permit", "yes"}}, "b");
  EXPECT_EQ(make("multipart/form-data; boundary=b", mp).formValue("permit", mp.size() - 1), "");
}

TEST(Form, MultipartDetails) {
  const std::string body =
      "preamble\r\n--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nfile content\r\n"
      "--B\r\ncontent-disposition: form-data; name=\"urls\"\r\n\r\nhttps://a\r\nhttps://b\r\n"
      "--B--\r\n";
  const auto r = make("multipart/form-data; boundary=\"B\"", body);
  // The part with a filename is left out and the preamble before the first delimiter is ignored.
  // The header name matches in lower case, and a value keeps its inner line breaks but not the
  // CRLF before the next delimiter.
  EXPECT_EQ(r.formValue("file"), "");  // uploads are not form values
  EXPECT_EQ(r.formValue("urls"), "https://a\r\nhttps://b");
}

TEST(Form, MultipartEmptyPartsEndAtTheNextDelimiter) {
  // A delimiter line followed at once by the next one is an empty part; the parts after it are
  // read as usual and none runs on into the rest of the body.
  const std::string field = "Content-Disposition: form-data; name=\"a\"\r\n\r\n";
  struct testCase {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const testCase cases[] = {
      {"empty part first", "--B\r\n--B\r\n" + field + "x\r\n--B--", {{"a", "x"}}},
      {"empty parts between",
       "--B\r\n" + field + "1\r\n--B\r\n--B\r\n--B\r\n" + field + "2\r\n--B--",
       {{"a", "1"}, {"a", "2"}}},
      {"empty part before the close", "--B\r\n--B--", {}},
      {"only delimiters", "--B\r\n--B\r\n--B\r\n", {}},
  };
  for (const auto& c : cases) {
    const auto got = http::parseMultipart(c.body, "B");
    EXPECT_EQ(got, c.fields) << c.name;
    // No value may contain the delimiter sequence, which would mean a part ran on past its end.
    for (const auto& [k, v] : got) EXPECT_EQ(v.find("\r\n--B"), std::string::npos) << c.name;
  }
}

}  // namespace
