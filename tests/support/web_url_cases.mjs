// Regenerates tests/desktop/shell/url/web_url_cases.json: each input with
// what Node's URL (the browsers' reading) makes of it, and whether the
// desktop may open it in the browser ("open"), refuses it as no web page
// ("refused") or as no URL at all ("invalid"); for an opened one, what the
// browser is given (the text is trimmed of Unicode white space first).
//
//   node tests/support/web_url_cases.mjs > tests/desktop/shell/url/web_url_cases.json
const cases = [
  [" HTTPS://Example.COM", "open"],
  ["http://example.com", "open"],
  ["https://example.com/docs?q=1#top", "open"],
  ["\u3000https://example.com/\u00a0", "open"],
  ["https://EXAMPLE.com:443/a/./b/../c", "open"],
  ["http://example.com:80/", "open"],
  ["http://example.com:8080/", "open"],
  ["https://example.com:0443/", "open"],
  ["https://example.com./", "open"],
  ["http://ex\tam\nple.com/", "open"],
  ["https://Bücher.de/straße", "open"],
  ["https://xn--bcher-kva.de/", "open"],
  ["https://例子.测试/路径?查询=值#片段", "open"],
  ["http://a%41.com/", "open"],
  ["http://0x7f.1/", "open"],
  ["http://2130706433/", "open"],
  ["http://127.0.0.1./", "open"],
  ["http://0300.0250.1.1/", "open"],
  ["http://[::1]:3000/", "open"],
  ["http://[2001:DB8:0:0:1:0:0:1]/", "open"],
  ["http://[0:0:0:0:0:ffff:1.2.3.4]/", "open"],
  ["http://[1:0::]/", "open"],
  ["https://example.com/a b/\"q\"/{x}/`y`/^z/%zz", "open"],
  ["https://example.com/?a b'c\"<>", "open"],
  ["https://example.com/#a b`<>", "open"],
  ["http:\\\\example.com\\a\\b", "open"],
  ["https:example.com/x", "open"],
  ["https:///example.com/", "open"],
  ["https://example.com/%2e/%2E%2e/x", "open"],
  ["https://example.com/..", "open"],
  ["https://example.com?x", "open"],
  ["https://example.com#", "open"],
  ["http://user@host", "refused"],
  ["http://user:pass@host/", "refused"],
  ["http://:pass@host/", "refused"],
  ["https://a@b@c/", "refused"],
  ["mailto:someone@example.com", "refused"],
  ["file:///etc/passwd", "refused"],
  ["file://localhost/C|/x", "refused"],
  ["ftp://example.com/file.txt", "refused"],
  ["ftp://example.com:21/", "refused"],
  ["javascript:alert(1)", "refused"],
  ["data:text/html,<b>x</b>", "refused"],
  ["ws://example.com/", "refused"],
  ["localhost:8080", "refused"],
  ["foo://Host/a/../b", "refused"],
  ["foo:/.//a", "refused"],
  ["foo://", "refused"],
  ["example.com", "invalid"],
  ["//example.com/", "invalid"],
  ["", "invalid"],
  ["   ", "invalid"],
  ["http://", "invalid"],
  ["http:", "invalid"],
  ["https://", "invalid"],
  ["http://user@/", "invalid"],
  ["http://exa mple.com/", "invalid"],
  ["http://example.com:65536/", "invalid"],
  ["http://example.com:8o/", "invalid"],
  ["http://[::1/", "invalid"],
  ["http://[1::2::3]/", "invalid"],
  ["http://1.2.3.256/", "invalid"],
  ["http://1.2.3.4.5/", "invalid"],
  ["http://0x100000000/", "invalid"],
  ["http://a%2fb/", "invalid"],
  ["http://xn--a/", "invalid"],
  ["1http://example.com/", "invalid"],
  ["foo://:1/", "invalid"],
];
const rows = cases.map(([input, decision]) => {
  const read = (text) => {
    try {
      return new URL(text).href;
    } catch {
      return null;
    }
  };
  const row = { input, href: read(input), decision };
  if (decision === "open") row.opened = read(input.trim());
  return row;
});
process.stdout.write(JSON.stringify(rows, null, 1) + "\n");
