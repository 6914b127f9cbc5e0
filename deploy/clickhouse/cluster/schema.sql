-- Statistics schema for a ClickHouse cluster named "orvane" (remote_servers),
-- with ZooKeeper and the macros {shard} and {replica} set on every server.
-- Apply it on every server of the cluster; safe to apply again.
--
-- Each table is a ReplicatedMergeTree table "<name>_local" holding one shard's
-- rows, and a Distributed table under the service's name over all shards: the
-- service writes to and the roll-up reads from the Distributed tables.
--
-- Sharding: the request, response and win rows of one request share a shard
-- (keyed on request_id), so the roll-up joins them shard by shard. A report
-- hour is written whole to one shard (keyed on the hour), so it lands as one
-- insert. Set insert_distributed_sync = 1 for the service's user (users.d/orvane.xml
-- beside this file): a row the service has written is then on its shard, not
-- queued on the server it was sent to.
CREATE DATABASE IF NOT EXISTS Orvane;

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_request_stats_local
(
    request_id UUID,
    bidderid UInt16,
    zoneid UInt64,
    banner_type String,
    country_code String,
    country_name String,
    domain String,
    os String,
    ip String,
    user_agent String,
    language String,
    currency String,
    user_age String,
    user_gender String,
    browser String,
    device_type String,
    device_make String,
    device_model String,
    page_url String,
    ref_url String,
    request_count UInt8,
    datatime DateTime
)
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/Orvane/ssp_vx_request_stats', '{replica}')
PARTITION BY toYYYYMMDD(datatime)
ORDER BY (datatime, bidderid, request_id);

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_request_stats AS Orvane.ssp_vx_request_stats_local
ENGINE = Distributed(orvane, Orvane, ssp_vx_request_stats_local, cityHash64(toString(request_id)));

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_response_stats_local
(
    request_id UUID,
    bidderid UInt16,
    zoneid UInt64,
    banner_type String,
    response_count UInt8,
    datatime DateTime
)
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/Orvane/ssp_vx_response_stats', '{replica}')
PARTITION BY toYYYYMMDD(datatime)
ORDER BY (datatime, bidderid, request_id);

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_response_stats AS Orvane.ssp_vx_response_stats_local
ENGINE = Distributed(orvane, Orvane, ssp_vx_response_stats_local, cityHash64(toString(request_id)));

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_win_stats_local
(
    request_id UUID,
    bidderid UInt16,
    zoneid UInt64,
    banner_type String,
    win_count UInt8,
    imp_count UInt8,
    won_price Float64,
    admin_share Float64 DEFAULT 0,
    datatime DateTime
)
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/Orvane/ssp_vx_win_stats', '{replica}')
PARTITION BY toYYYYMMDD(datatime)
ORDER BY (datatime, bidderid, request_id);

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_win_stats AS Orvane.ssp_vx_win_stats_local
ENGINE = Distributed(orvane, Orvane, ssp_vx_win_stats_local, cityHash64(toString(request_id)));

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_vast_stats_local
(
    bidderid UInt16,
    zoneid UInt64,
    event String,
    count UInt8,
    datatime DateTime
)
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/Orvane/ssp_vx_vast_stats', '{replica}')
PARTITION BY toYYYYMMDD(datatime)
ORDER BY (datatime, bidderid, zoneid, event)
-- A VAST row carries no id: two distinct blocks of player events can be byte for
-- byte the same, and a replicated table would keep only the first. No block
-- deduplication here; a resent batch is counted by the service instead.
SETTINGS replicated_deduplication_window = 0;

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_vast_stats AS Orvane.ssp_vx_vast_stats_local
ENGINE = Distributed(orvane, Orvane, ssp_vx_vast_stats_local, rand());

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_hourly_table_local
(
    bidderid UInt16,
    zoneid UInt64,
    pmp_deal UInt8,
    banner_type String,
    country_code String,
    country_name String,
    domain String,
    os String,
    ip String,
    user_agent String,
    language String,
    currency String,
    user_age String,
    user_gender String,
    browser String,
    device_type String,
    device_make String,
    device_model String,
    page_url String,
    ref_url String,
    req_c UInt64,
    res_c UInt64,
    win_c UInt64,
    imp_c UInt64,
    won_p Float64,
    adm_r Float64,
    time DateTime
)
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/Orvane/ssp_vx_hourly_table', '{replica}')
PARTITION BY toYYYYMM(time)
ORDER BY (time, bidderid, zoneid);

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_hourly_table AS Orvane.ssp_vx_hourly_table_local
ENGINE = Distributed(orvane, Orvane, ssp_vx_hourly_table_local, toRelativeHourNum(time));

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_vast_report_local
(
    bidderid UInt16,
    zoneid UInt64,
    event String,
    event_count UInt64,
    time DateTime
)
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/Orvane/ssp_vx_vast_report', '{replica}')
PARTITION BY toYYYYMM(time)
ORDER BY (time, bidderid, zoneid, event);

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_vast_report AS Orvane.ssp_vx_vast_report_local
ENGINE = Distributed(orvane, Orvane, ssp_vx_vast_report_local, toRelativeHourNum(time));
