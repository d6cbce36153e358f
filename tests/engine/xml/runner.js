// Runs the cases of cases.json in a page: the engine's test (xml_test.cpp)
// and make_expected.py (headless Chromium) load the same page.
var P = new DOMParser(), S = new XMLSerializer();

// A case's answer as text; any exception is "EXC" (the engines' exception
// classes differ, not whether they throw).
function RUN(script) {
    try {
        return String((0, eval)(script));
    } catch (e) {
        return 'EXC';
    }
}

// Requests started at once; XHR[key] holds what read() gave when each ended.
var XHR = {}, XHR_DONE = false;
(function() {
    var pending = 0;
    function get(key, url, type, read) {
        pending++;
        var r = new XMLHttpRequest();
        var done = false;
        function end() {
            if (done)
                return;
            done = true;
            try {
                XHR[key] = String(read(r));
            } catch (e) {
                XHR[key] = 'EXC';
            }
            if (--pending === 0)
                XHR_DONE = true;
        }
        r.onload = end;
        r.onerror = end;
        r.open('GET', url);
        if (type)
            r.responseType = type;
        r.send();
    }
    get('xml', 'data:text/xml,<r><a/><a/></r>', '', function(r) {
        return r.responseXML.documentElement.nodeName + ' ' + r.responseXML.getElementsByTagName('a').length +
               ' ' + r.responseXML.contentType;
    });
    get('appxml', 'data:application/xml;charset=utf-8,<Q xmlns="urn:q"/>', '', function(r) {
        return r.responseXML.documentElement.namespaceURI + ' ' + r.responseXML.documentElement.tagName;
    });
    get('svgxml', 'data:image/svg+xml,<svg xmlns="http://www.w3.org/2000/svg"/>', '', function(r) {
        return r.responseXML.documentElement.namespaceURI + ' ' + r.responseXML.contentType;
    });
    get('bad', 'data:text/xml,<a><b></a>', '', function(r) {
        return r.responseXML + ' ' + r.responseText;
    });
    get('html', 'data:text/html,<p>x', '', function(r) {
        return r.responseXML;
    });
    get('htmldoc', 'data:text/html,<p>x', 'document', function(r) {
        return r.response.body.innerHTML + ' ' + (r.response === r.responseXML) + ' ' + r.responseType;
    });
    get('xmldoc', 'data:text/xml,<r>t</r>', 'document', function(r) {
        return r.response.documentElement.textContent + ' ' + (r.response instanceof XMLDocument);
    });
    get('plain', 'data:text/plain,<r/>', '', function(r) {
        return r.responseXML + ' ' + r.responseText;
    });
    get('text', 'data:text/xml,<r/>', 'text', function(r) {
        var v;
        try {
            v = r.responseXML;
        } catch (e) {
            v = 'EXC';
        }
        return v + ' ' + r.response;
    });
    get('same', 'data:text/xml,<r/>', '', function(r) {
        return r.responseXML === r.responseXML;
    });
})();
