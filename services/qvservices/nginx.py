"""The front web server: nginx serves every file (pictures, torrents, web
seeds, update files) itself and hands the API and the catalogue page to
gunicorn.

The configuration is generated into <state>/run/nginx.conf on every start;
nginx runs in the foreground (the services' pid file is its master) with
its logs in <state>/logs and its temporary files in <state>/run/nginx.

Paths are held to the same rules as everywhere in the services: a request
whose path (as sent, before any decoding) has a segment that is empty, "."
or "..", or starts with a dot (hidden files), or holds a backslash, an
encoded separator (%2f, %5c) or an encoded control character is refused
with 400 before nginx maps it to a file, and no symbolic link below the
files folder is followed. Errors are JSON like the API's.
"""
import os
import pwd

NGINX = "/usr/sbin/nginx"

# Content types of what is published (nginx's own table is not loaded).
TYPES = {
    "application/x-bittorrent": "torrent",
    "application/json": "json sig",
    "application/javascript": "js",
    "application/zip": "zip",
    "application/vnd.rar": "rar",
    "application/gzip": "gz",
    "image/png": "png",
    "image/jpeg": "jpg jpeg",
    "image/gif": "gif",
    "image/svg+xml": "svg",
    "text/css": "css",
    "text/html": "html htm",
    "text/plain": "txt",
}

# The folders below files/ and how long a client may keep what it fetched.
# Update files change in place (the script, a channel's version file), so
# they are revalidated every time.
FOLDERS = {"img": "public, max-age=300", "torrents": "public, max-age=300",
           "seed": "public, max-age=300", "static": "public, max-age=300",
           "update": "no-cache"}

# The raw request path (up to the query) that is refused: dot segments and
# hidden names (also percent-encoded), empty segments, backslashes, encoded
# separators and encoded control characters.
BAD_PATH = r"^[^?]*(/(\.|%2e)|//|\\\\|%2f|%5c|%[01][0-9a-f]|%7f)"

ERRORS = {400: "bad request", 403: "forbidden", 404: "not found", 405: "method not allowed",
          408: "request timeout", 413: "request too large", 414: "request too large",
          416: "range not satisfiable", 494: "request too large", 500: "internal error",
          502: "service unavailable", 503: "service unavailable", 504: "service unavailable"}


def _q(path):
    """A path as an nginx string (spaces and quotes allowed)."""
    if "$" in path or "\n" in path:
        raise ValueError("the state folder's path cannot hold '$' or a line break: %r" % path)
    return '"%s"' % path.replace("\\", "\\\\").replace('"', '\\"')


def config(settings, host, port, api_port, workers=2):
    """The text of nginx.conf for a front on host:port and gunicorn on
    host:api_port."""
    run = settings.dir("run", "nginx")
    files = os.path.realpath(settings.files)
    lines = []
    add = lines.append
    if os.geteuid() == 0:
        # The workers read the state folder with the rights of its owner.
        st = os.stat(settings.state_dir)
        try:
            add("user %s;" % pwd.getpwuid(st.st_uid).pw_name)
        except KeyError:
            add("user root;")
    add("worker_processes %d;" % workers)
    add("pid %s;" % _q(settings.dir("run", "nginx.pid.master")))
    add("error_log %s warn;" % _q(settings.dir("logs", "nginx-error.log")))
    add("events { worker_connections 4096; }")
    add("http {")
    add("  types {")
    for mime, exts in TYPES.items():
        add("    %s %s;" % (mime, exts))
    add("  }")
    add("  default_type application/octet-stream;")
    add("  access_log %s;" % _q(settings.dir("logs", "access.log")))
    for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
        add("  %s_temp_path %s;" % (kind, _q(os.path.join(run, kind))))
    add("  sendfile on; tcp_nopush on; tcp_nodelay on;")
    add("  keepalive_timeout 5s;")
    add("  server_tokens off;")
    add("  client_max_body_size 64k;")
    add("  client_header_timeout 10s; send_timeout 60s;")
    # Long queries reach the API, which answers them with its JSON errors.
    add("  large_client_header_buffers 4 32k;")
    add("  open_file_cache max=2000 inactive=20s; open_file_cache_valid 2s;")
    add("  upstream api { server %s:%d; keepalive 32; }" % (host, api_port))
    add("  server {")
    add("    listen %s:%d reuseport backlog=4096;" % (host, port))
    add("    root %s;" % _q(files))
    add("    disable_symlinks on from=$document_root;")
    add("    autoindex off;")
    # The error pages: an internal folder whose answers are JSON. A refused
    # path is rewritten there before it is mapped to a file.
    for code in sorted(ERRORS):
        add("    error_page %d /.qv-error/%d;" % (code, code))
    add('    if ($request_uri ~* "%s") { rewrite ^ /.qv-error/path last; }' % BAD_PATH)
    for kind, cache in FOLDERS.items():
        add("    location /%s/ {" % kind)
        add('      add_header Cache-Control "%s";' % cache)
        add("      try_files $uri =404;")
        add("    }")
    add("    location / {")
    add("      proxy_pass http://api;")
    add("      proxy_http_version 1.1;")
    add('      proxy_set_header Connection "";')
    add("      proxy_set_header Host $http_host;")
    add("      proxy_set_header X-Forwarded-For $remote_addr;")
    add("      proxy_buffering on;")
    add("      proxy_read_timeout 60s;")
    add("    }")
    add("    location ^~ /.qv-error/ {")
    add("      internal;")
    # An empty type table: the error's type never follows the extension of
    # the requested name.
    add("      types { } default_type application/json;")
    add('      location = /.qv-error/path { add_header Cache-Control "no-store" always; '
        'return 400 \'{"error": "bad path"}\'; }')
    for code, text in sorted(ERRORS.items()):
        # A 416 keeps the headers of the file it is about (its cache time
        # among them: nginx adds them before the range is looked at).
        extra = "" if code == 416 else 'add_header Cache-Control "no-store" always; '
        add('      location = /.qv-error/%d { %sreturn %d \'{"error": "%s"}\'; }'
            % (code, extra, 400 if code == 494 else code, text))
    add("    }")
    add("  }")
    add("}")
    return "\n".join(lines) + "\n"


def write_config(settings, host, port, api_port, workers=2):
    run = settings.dir("run", "nginx")
    os.makedirs(run, exist_ok=True)
    path = settings.dir("run", "nginx.conf")
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(config(settings, host, port, api_port, workers))
    os.replace(tmp, path)
    return path


def command(settings, conf):
    """nginx in the foreground with the generated configuration."""
    return [NGINX, "-p", settings.dir("run", "nginx") + "/", "-e",
            settings.dir("logs", "nginx-error.log"), "-c", conf, "-g", "daemon off;"]
