

select
    orders.order_id,
    orders.customer_id,
    orders.order_date,
    orders.status,
    totals.item_count,
    totals.order_total,
    
    case when totals.order_total = 0 then null else paid.amount / totals.order_total end
 as paid_share
from SHOP_DEV.analytics_staging.stg_orders as orders
join SHOP_DEV.analytics_intermediate.int_order_totals as totals
    on totals.order_id = orders.order_id
left join (
    select order_id, sum(amount) as amount
    from SHOP_DEV.analytics_staging.stg_payments
    where succeeded
    group by order_id
) as paid
    on paid.order_id = orders.order_id
