/*
 * Answers each places request from a callback that the loopback server runs, with the place name
 * cut from the request itself. The status given at construction is captured by value and decides
 * between the place and an error body for the object's whole life.
 */
#include "FakePlaces.h"

#include <time.h>

namespace hostapp_test {
namespace {

std::string Now() {
  char date[64];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return date;
}

}  // namespace

FakePlaces::FakePlaces(int status)
    : server_([status](const testkit::ReceivedRequest& request,
                       testkit::LoopbackServer::Connection& c) {
        std::string lat = "?";
        size_t at = request.target.find("lat=");
        // Four characters are taken, whatever they are: "lat=48.85" gives "48.8" and "lat=-30.0"
        // gives "-30.".
        if (at != std::string::npos) lat = request.target.substr(at + 4, 4);
        std::string body = "{\"place\": \"Place " + lat + "\", \"place_data\": {\"city\": \"x\"}}";
        std::string statusLine = "200 OK";
        if (status != 200) {
          body = "{\"error\": \"refused\"}";
          statusLine = std::to_string(status) + " Refused";
        }
        c.Send(testkit::LoopbackServer::Reply(
            statusLine,
            "Content-Type: application/json\r\nDate: " + Now() + "\r\nConnection: close\r\n",
            body));
        c.Drop();
      }) {}

}  // namespace hostapp_test
