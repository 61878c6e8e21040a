# The qv-server image: the programs, maps and props on Debian bookworm-slim, run as the
# user qv in /srv/qv. Build and run (see the README, "Running in a container"):
#   docker build -t qv-server .
#   docker run -d --name qv -p 27777:27777/udp -v qv-data:/srv/qv qv-server
# Every step of the build is tools/container/build-root.sh, which CI runs on the host as
# well and then starts the server from, as this image does (tools/container/smoke-run.sh
# reads the commands below from this file).

# The build stage: the README's build packages, then the script.
FROM debian:bookworm AS build
RUN apt-get update \
    && apt-get install -y --no-install-recommends cmake make g++ libsodium-dev pkg-config \
        libcpp-httplib-dev libmicrohttpd-dev \
    && rm -rf /var/lib/apt/lists/*
COPY . /src
RUN /src/tools/container/build-root.sh /qv-root

# The run stage: the shared libraries' packages the script found, the programs, maps
# and props, and a working folder of the server's own user.
FROM debian:bookworm-slim
COPY --from=build /qv-root/usr/local/ /usr/local/
RUN apt-get update \
    && xargs -a /usr/local/share/qv-server/runtime-packages.txt \
        apt-get install -y --no-install-recommends \
    && rm -rf /var/lib/apt/lists/* \
    && useradd --system --uid 10001 --user-group --home-dir /srv/qv --no-create-home qv
COPY --from=build --chown=qv:qv /qv-root/srv/qv/ /srv/qv/
USER qv
WORKDIR /srv/qv
# Maps added to /srv/qv/maps, bans.txt, admin.token and the admin socket live here.
VOLUME /srv/qv
EXPOSE 27777/udp
# The server stops after the current tick and logs "[server] stopped".
STOPSIGNAL SIGTERM
# Healthy while the tick loop answers a server query, as a server list asks.
HEALTHCHECK --interval=10s --timeout=5s --start-period=15s --retries=3 \
    CMD ["qv-query", "--timeout", "2", "127.0.0.1:27777"]
# Images bring releases: the server does not update itself (its program folder is not
# its user's to write anyway). Arguments given to `docker run` follow these.
ENTRYPOINT ["qv-server", "--no-update"]
