// The HTTP client library in one include: exceptions and tool layer, parameter map, POST
// statistics, responses, URL analysis, encoders and the client.
#pragma once

#include "httpclient/client.h"
#include "httpclient/client_map.h"
#include "httpclient/encoder.h"
#include "httpclient/exception.h"
#include "httpclient/http_tool.h"
#include "httpclient/post_stat.h"
#include "httpclient/response.h"
#include "httpclient/url_analyzer.h"
