-- Statistics schema: four raw tables written by the service and two report
-- tables filled by the hourly roll-up. Safe to apply again.
CREATE DATABASE IF NOT EXISTS Orvane;

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_request_stats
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
ENGINE = MergeTree()
PARTITION BY toYYYYMMDD(datatime)
ORDER BY (datatime, bidderid, request_id);

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_response_stats
(
    request_id UUID,
    bidderid UInt16,
    zoneid UInt64,
    banner_type String,
    response_count UInt8,
    datatime DateTime
)
ENGINE = MergeTree()
PARTITION BY toYYYYMMDD(datatime)
ORDER BY (datatime, bidderid, request_id);

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_win_stats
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
ENGINE = MergeTree()
PARTITION BY toYYYYMMDD(datatime)
ORDER BY (datatime, bidderid, request_id);

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_vast_stats
(
    bidderid UInt16,
    zoneid UInt64,
    event String,
    count UInt8,
    datatime DateTime
)
ENGINE = MergeTree()
PARTITION BY toYYYYMMDD(datatime)
ORDER BY (datatime, bidderid, zoneid, event);

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_hourly_table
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
ENGINE = MergeTree()
PARTITION BY toYYYYMM(time)
ORDER BY (time, bidderid, zoneid);

CREATE TABLE IF NOT EXISTS Orvane.ssp_vx_vast_report
(
    bidderid UInt16,
    zoneid UInt64,
    event String,
    event_count UInt64,
    time DateTime
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(time)
ORDER BY (time, bidderid, zoneid, event);
